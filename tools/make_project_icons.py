#!/usr/bin/env python3
"""Draws the interface's project icons and their manifest.

Every icon is a rounded square in its own colour with a white line drawing
on a 24-unit grid, so the set looks like one family. The output goes to
ui/public/project-icons/ (with a copy of the manifest as a module in
ui/src/lib) and is committed, so the build needs nothing but this script's result.
"""
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "ui" / "public" / "project-icons"
# The same manifest for the interface's code, so it needs no fetch.
MODULE = ROOT / "ui" / "src" / "lib" / "projectIconManifest.ts"

# Shorthands for the drawings (24 x 24 grid, white strokes).
def c(x, y, r): return f'<circle cx="{x}" cy="{y}" r="{r}"/>'
def l(x1, y1, x2, y2): return f'<path d="M{x1} {y1}L{x2} {y2}"/>'
def p(d): return f'<path d="{d}"/>'
def r(x, y, w, h, rx=1.5): return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}"/>'

# id: (Czech label, English label, colour, drawing, name rule or None)
ICONS = {
    # Motifs given to a project by its name.
    "website": ("Web", "Website", "#2563eb", [c(12, 12, 9), l(3, 12, 21, 12), p("M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18")], r"(?:^|[\s_.-])(?:(?:web|website|www)(?:$|[\s_.-])|stránk)"),
    "mobile-app": ("Aplikace", "App", "#7c3aed", [r(7, 3, 10, 18, 2), l(11, 18, 13, 18)], r"(?:^|[\s_.-])(?:apps?(?:$|[\s_.-])|aplikac|mobil)"),
    "blog": ("Blog", "Blog", "#db2777", [p("M5 19l2-6 9-9 3 3-9 9z"), l(14, 6, 17, 9)], r"(?:^|[\s_.-])(blog|článk|article)"),
    "invoice": ("Faktury", "Invoices", "#059669", [p("M6 3h12v18l-3-2-3 2-3-2-3 2z"), l(9, 8, 15, 8), l(9, 12, 15, 12)], r"(?:^|[\s_.-])(invoice|faktur|účetn|accounting)"),
    "marketing": ("Marketing", "Marketing", "#ea580c", [p("M4 10v4l12 5V5z"), p("M16 9a3 3 0 0 1 0 6"), l(7, 15, 8, 20)], r"(?:^|[\s_.-])(marketing|kampa|campaign|reklam)"),
    "research": ("Výzkum", "Research", "#0891b2", [c(10, 10, 6), l(14.5, 14.5, 20, 20)], r"(?:^|[\s_.-])(research|výzkum|studi|analýz)"),
    "wedding": ("Svatba", "Wedding", "#e11d48", [c(9, 14, 5), c(15, 14, 5), p("M10 5l2-2 2 2")], r"(?:^|[\s_.-])(wedding|svatb)"),
    "garden": ("Zahrada", "Garden", "#16a34a", [p("M12 21v-9"), p("M12 12c0-4 3-7 7-7 0 4-3 7-7 7zM12 14c0-3-2-5-6-5 0 3 2 5 6 5")], r"(?:^|[\s_.-])(garden|zahrad)"),
    "house": ("Dům", "House", "#b45309", [p("M4 11l8-7 8 7"), p("M6 10v10h12V10"), r(10, 14, 4, 6, 0.5)], r"(?:^|[\s_.-])(?:house|home|dům|domov|rekonstruk|byt(?:$|[\s_.-]))"),
    "school": ("Škola", "School", "#4f46e5", [p("M2 9l10-5 10 5-10 5z"), p("M6 11v5c3 2 9 2 12 0v-5")], r"(?:^|[\s_.-])(school|škol|kurz|course|lesson)"),
    "health": ("Zdraví", "Health", "#dc2626", [p("M12 20s-8-5-8-11a4 4 0 0 1 8-1 4 4 0 0 1 8 1c0 6-8 11-8 11z")], r"(?:^|[\s_.-])(health|zdrav|medic)"),
    "fitness": ("Kondice", "Fitness", "#65a30d", [l(6, 12, 18, 12), r(3, 9, 3, 6, 1), r(18, 9, 3, 6, 1)], r"(?:^|[\s_.-])(fitness|gym|workout|trénink|cvičen)"),
    "photo": ("Fotky", "Photos", "#0d9488", [r(3, 7, 18, 13, 2), c(12, 13.5, 3.5), p("M8 7l2-3h4l2 3")], r"(?:^|[\s_.-])(photo|foto|snímk)"),
    "game": ("Hra", "Game", "#9333ea", [r(3, 8, 18, 10, 5), l(7, 13, 10, 13), l(8.5, 11.5, 8.5, 14.5), c(16, 12, 0.8), c(17.5, 14, 0.8)], r"(?:^|[\s_.-])(?:game|gaming|hr[ay](?:$|[\s_.-]))"),
    "newsletter": ("Zpravodaj", "Newsletter", "#0284c7", [r(3, 6, 18, 13, 2), p("M3 8l9 6 9-6")], r"(?:^|[\s_.-])(newsletter|zpravodaj|mail)"),
    "recipe": ("Recepty", "Recipes", "#ca8a04", [p("M7 21V11M5 3v5a2 2 0 0 0 4 0V3M7 3v5"), p("M16 21V3c2.5 1 4 4 4 8h-4")], r"(?:^|[\s_.-])(recipe|recept|vaření)"),
    # Offered in the picker.
    "rocket": ("Raketa", "Rocket", "#ef4444", [p("M12 3c4 3 5 8 3 13H9C7 11 8 6 12 3z"), c(12, 10, 1.5), p("M9 16l-3 3M15 16l3 3")], None),
    "code": ("Kód", "Code", "#3b82f6", [p("M8 7l-5 5 5 5M16 7l5 5-5 5"), l(14, 4, 10, 20)], None),
    "terminal": ("Terminál", "Terminal", "#334155", [r(3, 4, 18, 16, 2), p("M7 9l3 3-3 3"), l(12, 15, 16, 15)], None),
    "database": ("Databáze", "Database", "#6366f1", [p("M5 6c0-3 14-3 14 0v12c0 3-14 3-14 0z"), p("M5 6c0 3 14 3 14 0M5 12c0 3 14 3 14 0")], None),
    "cloud": ("Cloud", "Cloud", "#0ea5e9", [p("M7 18a4 4 0 0 1 0-8 6 6 0 0 1 11 2 3 3 0 0 1 0 6z")], None),
    "shield": ("Štít", "Shield", "#0f766e", [p("M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z")], None),
    "key": ("Klíč", "Key", "#a16207", [c(8, 12, 4), l(12, 12, 21, 12), l(18, 12, 18, 15), l(15, 12, 15, 14)], None),
    "science": ("Věda", "Science", "#0891b2", [p("M9 3h6M10 3v6l-5 10a1.5 1.5 0 0 0 1.3 2h11.4a1.5 1.5 0 0 0 1.3-2L14 9V3"), l(7, 15, 17, 15)], None),
    "book": ("Kniha", "Book", "#7c2d12", [p("M4 5a2 2 0 0 1 2-2h13v16H6a2 2 0 0 0-2 2z"), p("M4 19a2 2 0 0 1 2-2h13")], None),
    "music": ("Hudba", "Music", "#c026d3", [p("M9 18V5l11-2v13"), c(6.5, 18, 2.5), c(17.5, 16, 2.5)], None),
    "camera": ("Fotoaparát", "Camera", "#475569", [r(3, 7, 18, 13, 2), c(12, 13.5, 3.5), r(7, 4, 5, 3, 1)], None),
    "film": ("Film", "Film", "#1e293b", [r(4, 3, 16, 18, 2), l(8, 3, 8, 21), l(16, 3, 16, 21), l(4, 12, 20, 12)], None),
    "paint": ("Malba", "Paint", "#f43f5e", [p("M12 3a9 9 0 1 0 0 18c1.5 0 2-1 2-2s-1-1.5-1-2.5 1-1.5 2-1.5h2a4 4 0 0 0 4-4c0-4.5-4-8-9-8z"), c(8, 10, 1), c(12, 7, 1), c(16, 10, 1)], None),
    "pen": ("Pero", "Pen", "#2563eb", [p("M16 3l5 5L9 20H4v-5z"), l(13, 6, 18, 11)], None),
    "planet": ("Planeta", "Planet", "#8b5cf6", [c(12, 12, 6), p("M3 15c2 2 16-4 18-8")], None),
    "leaf": ("List", "Leaf", "#22c55e", [p("M5 19C5 9 11 4 20 4c0 9-5 15-15 15z"), l(5, 19, 13, 11)], None),
    "mountain": ("Hora", "Mountain", "#57534e", [p("M2 20l7-12 4 6 3-4 6 10z")], None),
    "coffee": ("Káva", "Coffee", "#78350f", [p("M4 9h12v6a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5z"), p("M16 11h2a2 2 0 0 1 0 4h-2"), p("M8 3v3M12 3v3")], None),
    "cooking": ("Vaření", "Cooking", "#ea580c", [p("M4 12h16v4a4 4 0 0 1-4 4H8a4 4 0 0 1-4-4z"), l(2, 12, 22, 12), p("M9 8c0-2 2-2 2-4M14 8c0-2 2-2 2-4")], None),
    "paw": ("Tlapka", "Paw", "#92400e", [c(7, 9, 1.8), c(11, 6, 1.8), c(15, 6, 1.8), c(18, 10, 1.8), p("M8 17c0-3 2-5 4-5s5 2 5 5c0 2-2 3-4.5 2.5S8 20 8 17z")], None),
    "tools": ("Nářadí", "Tools", "#64748b", [p("M14 6a4 4 0 0 0 5 5l-9 9a2 2 0 0 1-3-3l9-9a4 4 0 0 0-2-2z")], None),
    "building": ("Budova", "Building", "#475569", [r(5, 3, 14, 18, 1), l(9, 7, 10, 7), l(14, 7, 15, 7), l(9, 11, 10, 11), l(14, 11, 15, 11), r(10, 16, 4, 5, 0.5)], None),
    "finance": ("Finance", "Finance", "#15803d", [p("M4 20V10M10 20V4M16 20v-7M22 20H2")], None),
    "shop": ("Obchod", "Shop", "#db2777", [p("M4 8h16l-1 12H5z"), p("M9 8V6a3 3 0 0 1 6 0v2")], None),
    "travel": ("Cestování", "Travel", "#0284c7", [r(5, 7, 14, 12, 2), p("M9 7V4h6v3"), l(9, 19, 9, 21), l(15, 19, 15, 21)], None),
    "heart": ("Srdce", "Heart", "#e11d48", [p("M12 20s-8-5-8-11a4 4 0 0 1 8-1 4 4 0 0 1 8 1c0 6-8 11-8 11z")], None),
    "calendar": ("Kalendář", "Calendar", "#2563eb", [r(3, 5, 18, 16, 2), l(3, 10, 21, 10), l(8, 3, 8, 7), l(16, 3, 16, 7)], None),
    "target": ("Cíl", "Target", "#dc2626", [c(12, 12, 9), c(12, 12, 5), c(12, 12, 1)], None),
    "puzzle": ("Skládačka", "Puzzle", "#9333ea", [p("M4 8h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v4h-4a2 2 0 1 0-4 0H4z")], None),
    "idea": ("Nápad", "Idea", "#eab308", [p("M9 18h6M10 21h4"), p("M12 3a6 6 0 0 0-3 11v2h6v-2a6 6 0 0 0-3-11z")], None),
    "bread": ("Chléb", "Bread", "#b45309", [p("M5 20V11a4 4 0 0 1 0-7h14a4 4 0 0 1 0 7v9z"), l(9, 9, 11, 13), l(13, 9, 15, 13)], None),
    "wine": ("Víno", "Wine", "#9f1239", [p("M8 3h8c0 6-1 9-4 9s-4-3-4-9z"), l(12, 12, 12, 20), l(8, 21, 16, 21)], None),
    "tea": ("Čaj", "Tea", "#4d7c0f", [p("M5 9h11v5a5 5 0 0 1-5 5h-1a5 5 0 0 1-5-5z"), p("M16 10h1.5a2.5 2.5 0 0 1 0 5H16"), l(4, 21, 17, 21)], None),
    "pizza": ("Pizza", "Pizza", "#dc2626", [p("M3 6c6-3 12-3 18 0L12 21z"), c(10, 9, 1), c(14, 12, 1), c(12, 15, 0.8)], None),
    "fruit": ("Ovoce", "Fruit", "#e11d48", [p("M12 7c-4-2-8 1-7 6 1 5 4 8 7 7 3 1 6-2 7-7 1-5-3-8-7-6z"), p("M12 7c0-2 1-4 3-4")], None),
    "sushi": ("Suši", "Sushi", "#0f766e", [c(12, 12, 8), c(12, 12, 4), c(12, 12, 1.5)], None),
    "honey": ("Med", "Honey", "#d97706", [p("M12 3l7 4v10l-7 4-7-4V7z"), p("M12 9l3 2v3l-3 2-3-2v-3z")], None),
    "car": ("Auto", "Car", "#1d4ed8", [p("M3 16v-4l2-5h14l2 5v4z"), c(7.5, 16.5, 2), c(16.5, 16.5, 2), l(3, 12, 21, 12)], None),
    "bike": ("Kolo", "Bike", "#059669", [c(6, 16, 4), c(18, 16, 4), p("M6 16l4-8h5l3 8M10 8l2 8"), l(13, 5, 16, 5)], None),
    "train": ("Vlak", "Train", "#7c3aed", [r(5, 3, 14, 14, 3), l(5, 11, 19, 11), c(9, 14, 0.8), c(15, 14, 0.8), p("M8 21l2-4M16 21l-2-4")], None),
    "plane": ("Letadlo", "Plane", "#0284c7", [p("M2 13l20-7-5 14-4-6z"), l(13, 14, 22, 6)], None),
    "drone": ("Dron", "Drone", "#334155", [r(9, 10, 6, 4, 1), l(9, 11, 5, 7), l(15, 11, 19, 7), l(9, 13, 5, 17), l(15, 13, 19, 17), c(5, 6, 2), c(19, 6, 2), c(5, 18, 2), c(19, 18, 2)], None),
    "vr": ("Virtuální realita", "VR", "#6d28d9", [r(2, 8, 20, 9, 3), p("M10 17l2-3 2 3")], None),
    "chip": ("Čip", "Chip", "#0f172a", [r(6, 6, 12, 12, 1.5), r(9.5, 9.5, 5, 5, 0.5), p("M9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3")], None),
    "robot-arm": ("Robotická ruka", "Robot arm", "#ea580c", [l(5, 21, 15, 21), p("M8 21v-4l4-7 5 3"), c(12, 10, 1.5), p("M17 13l3-3M17 13l3 2")], None),
    "printer-3d": ("3D tiskárna", "3D printer", "#475569", [r(3, 3, 18, 18, 2), l(3, 8, 21, 8), p("M10 8v3l2 2 2-2V8"), r(8, 15, 8, 3, 0.5)], None),
    "microscope": ("Mikroskop", "Microscope", "#0e7490", [p("M9 3l4 2-3 7-4-2z"), p("M14 20a6 6 0 0 0 2-10"), l(5, 20, 19, 20), l(8, 13, 8, 17)], None),
    "dna": ("DNA", "DNA", "#be185d", [p("M7 3c0 6 10 12 10 18M17 3c0 6-10 12-10 18"), l(8, 7, 16, 7), l(8, 17, 16, 17), l(10, 12, 14, 12)], None),
    "brain": ("Mozek", "Brain", "#db2777", [p("M12 5a3 3 0 0 0-6 1 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 2zM12 5a3 3 0 0 1 6 1 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 2z"), l(12, 5, 12, 18)], None),
    "tooth": ("Zub", "Tooth", "#0891b2", [p("M7 3c-3 0-4 3-3 6 1 4 1 12 4 12 2 0 2-6 4-6s2 6 4 6c3 0 3-8 4-12 1-3 0-6-3-6-2 0-3 1-5 1S9 3 7 3z")], None),
    "first-aid": ("První pomoc", "First aid", "#dc2626", [r(3, 6, 18, 14, 2), p("M9 6V4h6v2"), l(12, 10, 12, 16), l(9, 13, 15, 13)], None),
    "scales": ("Váhy", "Scales", "#a16207", [l(12, 3, 12, 21), l(8, 21, 16, 21), l(5, 7, 19, 7), p("M5 7l-3 6a3 3 0 0 0 6 0zM19 7l-3 6a3 3 0 0 0 6 0z")], None),
    "globe": ("Zeměkoule", "Globe", "#2563eb", [c(12, 12, 9), p("M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18")], None),
    "map": ("Mapa", "Map", "#16a34a", [p("M3 6l6-2 6 2 6-2v14l-6 2-6-2-6 2z"), l(9, 4, 9, 18), l(15, 6, 15, 20)], None),
    "compass": ("Kompas", "Compass", "#b91c1c", [c(12, 12, 9), p("M15.5 8.5l-2 5-5 2 2-5z")], None),
    "sewing": ("Šití", "Sewing", "#c026d3", [p("M5 19L19 5"), c(18, 6, 1.5), p("M5 19c3 1 6-4 9 0s5 1 5 1")], None),
    "fashion": ("Móda", "Fashion", "#be123c", [p("M8 3l4 3 4-3 5 4-3 3v11H6V10L3 7z")], None),
    "diamond": ("Diamant", "Diamond", "#06b6d4", [p("M6 4h12l4 6-10 11L2 10z"), l(2, 10, 22, 10), p("M9 4l3 17 3-17")], None),
    "watch": ("Hodinky", "Watch", "#334155", [c(12, 12, 6), p("M12 9v3l2 1"), p("M9 6l1-3h4l1 3M9 18l1 3h4l1-3")], None),
    "perfume": ("Parfém", "Perfume", "#a21caf", [r(6, 9, 12, 12, 3), r(10, 5, 4, 4, 0.5), l(12, 2, 12, 5)], None),
    "football": ("Fotbal", "Football", "#15803d", [c(12, 12, 9), p("M12 7l4 3-1.5 5h-5L8 10z")], None),
    "basketball": ("Basketbal", "Basketball", "#ea580c", [c(12, 12, 9), l(3, 12, 21, 12), l(12, 3, 12, 21), p("M5.5 5.5c3 3 3 10 0 13M18.5 5.5c-3 3-3 10 0 13")], None),
    "tennis": ("Tenis", "Tennis", "#65a30d", [c(12, 12, 9), p("M5 5c4 4 4 10 0 14M19 5c-4 4-4 10 0 14")], None),
    "yoga": ("Jóga", "Yoga", "#7c3aed", [c(12, 5, 2), p("M12 8v6M5 11l7 2 7-2M8 20l4-6 4 6")], None),
    "telescope": ("Dalekohled", "Telescope", "#1e40af", [p("M3 11l14-6 2 5-14 6z"), p("M11 14l-3 7M13 13l3 8")], None),
    "weather": ("Počasí", "Weather", "#0ea5e9", [c(9, 9, 4), p("M9 2v1M2 9h1M4 4l1 1M14 4l-1 1"), p("M10 20a3 3 0 0 1 0-6 5 5 0 0 1 9 1 2.5 2.5 0 0 1 0 5z")], None),
    "umbrella": ("Deštník", "Umbrella", "#4f46e5", [p("M3 12a9 9 0 0 1 18 0z"), p("M12 12v7a2 2 0 0 1-4 0")], None),
    "flame": ("Plamen", "Flame", "#f97316", [p("M12 21a6 6 0 0 1-6-6c0-4 4-6 4-11 3 2 8 6 8 11a6 6 0 0 1-6 6z"), p("M12 21a2.5 2.5 0 0 1-2.5-2.5c0-2 2.5-3 2.5-5 1.5 1 2.5 3 2.5 5A2.5 2.5 0 0 1 12 21z")], None),
    "water": ("Voda", "Water", "#0284c7", [p("M12 3s-7 8-7 12a7 7 0 0 0 14 0c0-4-7-12-7-12z")], None),
    "wind": ("Vítr", "Wind", "#64748b", [p("M3 9h11a3 3 0 1 0-3-3M3 15h15a3 3 0 1 1-3 3M3 12h8")], None),
    "solar": ("Solár", "Solar", "#ca8a04", [c(12, 6, 3), p("M4 21l2-8h12l2 8z"), l(12, 13, 12, 21), l(5, 17, 19, 17)], None),
    "recycle": ("Recyklace", "Recycle", "#16a34a", [p("M7 19H4l4-7M17 19h3l-4-7M12 4l-2 4M12 4l2 4"), p("M7 19h10M8 12l4-8 4 8")], None),
    "gift": ("Dárek", "Gift", "#e11d48", [r(4, 9, 16, 12, 1), l(2, 9, 22, 9), l(12, 9, 12, 21), p("M12 9C9 9 7 4 10 4c2 0 2 5 2 5zM12 9c3 0 5-5 2-5-2 0-2 5-2 5z")], None),
    "trophy": ("Pohár", "Trophy", "#d97706", [p("M7 4h10v5a5 5 0 0 1-10 0z"), p("M7 6H4a3 3 0 0 0 3 4M17 6h3a3 3 0 0 1-3 4"), p("M12 14v4M8 21h8")], None),
    "chess": ("Šachy", "Chess", "#1f2937", [p("M8 21h8M9 18h6l-1-6h-4z"), c(12, 8, 2.5), l(12, 3, 12, 5.5)], None),
    "dice": ("Kostky", "Dice", "#dc2626", [r(4, 4, 16, 16, 3), c(8.5, 8.5, 1), c(15.5, 15.5, 1), c(12, 12, 1)], None),
    "cards": ("Karty", "Cards", "#9f1239", [r(4, 5, 11, 15, 2), p("M15 7l4 1-3 13-5-1"), p("M9.5 10l2 2.5-2 2.5-2-2.5z")], None),
    "lighthouse": ("Maják", "Lighthouse", "#b91c1c", [p("M9 21l1-12h4l1 12z"), r(9, 5, 6, 4, 0.5), p("M3 5l6 2M21 5l-6 2"), l(6, 21, 18, 21)], None),
    "castle": ("Hrad", "Castle", "#57534e", [p("M4 21V8h3v3h3V8h4v3h3V8h3v13z"), p("M10 21v-5a2 2 0 0 1 4 0v5")], None),
    "bridge": ("Most", "Bridge", "#0369a1", [l(2, 11, 22, 11), p("M4 11v9M20 11v9M4 16a8 8 0 0 1 16 0"), l(2, 20, 22, 20)], None),
    "podcast": ("Podcast", "Podcast", "#7e22ce", [r(9, 3, 6, 11, 3), p("M5 11a7 7 0 0 0 14 0M12 18v3")], None),
    "language": ("Jazyky", "Languages", "#0d9488", [p("M3 5h10M8 3v2M5 5c1 4 4 7 7 8M11 5c-1 4-4 7-7 8"), p("M13 21l4-10 4 10M14.5 17h5")], None),
    "folder": ("Složka", "Folder", "#2563eb", [p("M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z")], None),
    "handshake": ("Podání ruky", "Handshake", "#b45309", [p("M2 12l4-4h4l3 2 3-2h2l4 4-7 7-3-3-3 3z"), p("M10 10l-3 3 2 2")], None),
}


def svg(colour: str, drawing: list[str]) -> str:
    body = "".join(drawing)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">'
        f'<rect width="48" height="48" rx="12" fill="{colour}"/>'
        '<g transform="translate(12 12)" fill="none" stroke="#ffffff" stroke-width="1.75" '
        f'stroke-linecap="round" stroke-linejoin="round">{body}</g></svg>\n'
    )


def main() -> None:
    assert len(ICONS) == 100, len(ICONS)
    assert sum(1 for v in ICONS.values() if v[4]) == 16
    OUT.mkdir(parents=True, exist_ok=True)
    manifest = []
    for key, (label, label_en, colour, drawing, rule) in ICONS.items():
        (OUT / f"{key}.svg").write_text(svg(colour, drawing), encoding="utf-8")
        entry = {"id": key, "label": label, "labelEn": label_en, "color": colour}
        if rule:
            entry["match"] = rule
        manifest.append(entry)
    (OUT / "manifest.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    MODULE.write_text(
        "// Written by tools/make_project_icons.py from the icon set; do not edit.\n"
        "export interface ProjectIconEntry {\n  id: string;\n  label: string;\n  labelEn: string;\n  color: string;\n  match?: string;\n}\n\n"
        "export const projectIconManifest: ProjectIconEntry[] = "
        + json.dumps(manifest, ensure_ascii=False, indent=1)
        + ";\n",
        encoding="utf-8",
    )
    (OUT / "README.md").write_text(
        "# Ikony projektů\n\n"
        "Sto ikon projektů, každá jako barevný čtverec se zaoblenými rohy a bílou kresbou čarou.\n"
        "Soubor manifest.json uvádí ke každé ikoně její id, český a anglický název a barvu.\n"
        "Šestnáct ikon má pravidlo `match`: projekt, jehož název mu odpovídá, dostane ikonu sám;\n"
        "ostatní ikony se nabízejí k výběru.\n\n"
        "Ikony kreslí skript tools/make_project_icons.py; po jeho změně se spustí znovu a výsledek se uloží.\n",
        encoding="utf-8",
    )


if __name__ == "__main__":
    main()
