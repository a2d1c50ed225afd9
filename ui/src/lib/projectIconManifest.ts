// Written by tools/make_project_icons.py from the icon set; do not edit.
export interface ProjectIconEntry {
  id: string;
  label: string;
  labelEn: string;
  color: string;
  match?: string;
}

export const projectIconManifest: ProjectIconEntry[] = [
 {
  "id": "website",
  "label": "Web",
  "labelEn": "Website",
  "color": "#2563eb",
  "match": "(?:^|[\\s_.-])(?:(?:web|website|www)(?:$|[\\s_.-])|stránk)"
 },
 {
  "id": "mobile-app",
  "label": "Aplikace",
  "labelEn": "App",
  "color": "#7c3aed",
  "match": "(?:^|[\\s_.-])(?:apps?(?:$|[\\s_.-])|aplikac|mobil)"
 },
 {
  "id": "blog",
  "label": "Blog",
  "labelEn": "Blog",
  "color": "#db2777",
  "match": "(?:^|[\\s_.-])(blog|článk|article)"
 },
 {
  "id": "invoice",
  "label": "Faktury",
  "labelEn": "Invoices",
  "color": "#059669",
  "match": "(?:^|[\\s_.-])(invoice|faktur|účetn|accounting)"
 },
 {
  "id": "marketing",
  "label": "Marketing",
  "labelEn": "Marketing",
  "color": "#ea580c",
  "match": "(?:^|[\\s_.-])(marketing|kampa|campaign|reklam)"
 },
 {
  "id": "research",
  "label": "Výzkum",
  "labelEn": "Research",
  "color": "#0891b2",
  "match": "(?:^|[\\s_.-])(research|výzkum|studi|analýz)"
 },
 {
  "id": "wedding",
  "label": "Svatba",
  "labelEn": "Wedding",
  "color": "#e11d48",
  "match": "(?:^|[\\s_.-])(wedding|svatb)"
 },
 {
  "id": "garden",
  "label": "Zahrada",
  "labelEn": "Garden",
  "color": "#16a34a",
  "match": "(?:^|[\\s_.-])(garden|zahrad)"
 },
 {
  "id": "house",
  "label": "Dům",
  "labelEn": "House",
  "color": "#b45309",
  "match": "(?:^|[\\s_.-])(?:house|home|dům|domov|rekonstruk|byt(?:$|[\\s_.-]))"
 },
 {
  "id": "school",
  "label": "Škola",
  "labelEn": "School",
  "color": "#4f46e5",
  "match": "(?:^|[\\s_.-])(school|škol|kurz|course|lesson)"
 },
 {
  "id": "health",
  "label": "Zdraví",
  "labelEn": "Health",
  "color": "#dc2626",
  "match": "(?:^|[\\s_.-])(health|zdrav|medic)"
 },
 {
  "id": "fitness",
  "label": "Kondice",
  "labelEn": "Fitness",
  "color": "#65a30d",
  "match": "(?:^|[\\s_.-])(fitness|gym|workout|trénink|cvičen)"
 },
 {
  "id": "photo",
  "label": "Fotky",
  "labelEn": "Photos",
  "color": "#0d9488",
  "match": "(?:^|[\\s_.-])(photo|foto|snímk)"
 },
 {
  "id": "game",
  "label": "Hra",
  "labelEn": "Game",
  "color": "#9333ea",
  "match": "(?:^|[\\s_.-])(?:game|gaming|hr[ay](?:$|[\\s_.-]))"
 },
 {
  "id": "newsletter",
  "label": "Zpravodaj",
  "labelEn": "Newsletter",
  "color": "#0284c7",
  "match": "(?:^|[\\s_.-])(newsletter|zpravodaj|mail)"
 },
 {
  "id": "recipe",
  "label": "Recepty",
  "labelEn": "Recipes",
  "color": "#ca8a04",
  "match": "(?:^|[\\s_.-])(recipe|recept|vaření)"
 },
 {
  "id": "rocket",
  "label": "Raketa",
  "labelEn": "Rocket",
  "color": "#ef4444"
 },
 {
  "id": "code",
  "label": "Kód",
  "labelEn": "Code",
  "color": "#3b82f6"
 },
 {
  "id": "terminal",
  "label": "Terminál",
  "labelEn": "Terminal",
  "color": "#334155"
 },
 {
  "id": "database",
  "label": "Databáze",
  "labelEn": "Database",
  "color": "#6366f1"
 },
 {
  "id": "cloud",
  "label": "Cloud",
  "labelEn": "Cloud",
  "color": "#0ea5e9"
 },
 {
  "id": "shield",
  "label": "Štít",
  "labelEn": "Shield",
  "color": "#0f766e"
 },
 {
  "id": "key",
  "label": "Klíč",
  "labelEn": "Key",
  "color": "#a16207"
 },
 {
  "id": "science",
  "label": "Věda",
  "labelEn": "Science",
  "color": "#0891b2"
 },
 {
  "id": "book",
  "label": "Kniha",
  "labelEn": "Book",
  "color": "#7c2d12"
 },
 {
  "id": "music",
  "label": "Hudba",
  "labelEn": "Music",
  "color": "#c026d3"
 },
 {
  "id": "camera",
  "label": "Fotoaparát",
  "labelEn": "Camera",
  "color": "#475569"
 },
 {
  "id": "film",
  "label": "Film",
  "labelEn": "Film",
  "color": "#1e293b"
 },
 {
  "id": "paint",
  "label": "Malba",
  "labelEn": "Paint",
  "color": "#f43f5e"
 },
 {
  "id": "pen",
  "label": "Pero",
  "labelEn": "Pen",
  "color": "#2563eb"
 },
 {
  "id": "planet",
  "label": "Planeta",
  "labelEn": "Planet",
  "color": "#8b5cf6"
 },
 {
  "id": "leaf",
  "label": "List",
  "labelEn": "Leaf",
  "color": "#22c55e"
 },
 {
  "id": "mountain",
  "label": "Hora",
  "labelEn": "Mountain",
  "color": "#57534e"
 },
 {
  "id": "coffee",
  "label": "Káva",
  "labelEn": "Coffee",
  "color": "#78350f"
 },
 {
  "id": "cooking",
  "label": "Vaření",
  "labelEn": "Cooking",
  "color": "#ea580c"
 },
 {
  "id": "paw",
  "label": "Tlapka",
  "labelEn": "Paw",
  "color": "#92400e"
 },
 {
  "id": "tools",
  "label": "Nářadí",
  "labelEn": "Tools",
  "color": "#64748b"
 },
 {
  "id": "building",
  "label": "Budova",
  "labelEn": "Building",
  "color": "#475569"
 },
 {
  "id": "finance",
  "label": "Finance",
  "labelEn": "Finance",
  "color": "#15803d"
 },
 {
  "id": "shop",
  "label": "Obchod",
  "labelEn": "Shop",
  "color": "#db2777"
 },
 {
  "id": "travel",
  "label": "Cestování",
  "labelEn": "Travel",
  "color": "#0284c7"
 },
 {
  "id": "heart",
  "label": "Srdce",
  "labelEn": "Heart",
  "color": "#e11d48"
 },
 {
  "id": "calendar",
  "label": "Kalendář",
  "labelEn": "Calendar",
  "color": "#2563eb"
 },
 {
  "id": "target",
  "label": "Cíl",
  "labelEn": "Target",
  "color": "#dc2626"
 },
 {
  "id": "puzzle",
  "label": "Skládačka",
  "labelEn": "Puzzle",
  "color": "#9333ea"
 },
 {
  "id": "idea",
  "label": "Nápad",
  "labelEn": "Idea",
  "color": "#eab308"
 },
 {
  "id": "bread",
  "label": "Chléb",
  "labelEn": "Bread",
  "color": "#b45309"
 },
 {
  "id": "wine",
  "label": "Víno",
  "labelEn": "Wine",
  "color": "#9f1239"
 },
 {
  "id": "tea",
  "label": "Čaj",
  "labelEn": "Tea",
  "color": "#4d7c0f"
 },
 {
  "id": "pizza",
  "label": "Pizza",
  "labelEn": "Pizza",
  "color": "#dc2626"
 },
 {
  "id": "fruit",
  "label": "Ovoce",
  "labelEn": "Fruit",
  "color": "#e11d48"
 },
 {
  "id": "sushi",
  "label": "Suši",
  "labelEn": "Sushi",
  "color": "#0f766e"
 },
 {
  "id": "honey",
  "label": "Med",
  "labelEn": "Honey",
  "color": "#d97706"
 },
 {
  "id": "car",
  "label": "Auto",
  "labelEn": "Car",
  "color": "#1d4ed8"
 },
 {
  "id": "bike",
  "label": "Kolo",
  "labelEn": "Bike",
  "color": "#059669"
 },
 {
  "id": "train",
  "label": "Vlak",
  "labelEn": "Train",
  "color": "#7c3aed"
 },
 {
  "id": "plane",
  "label": "Letadlo",
  "labelEn": "Plane",
  "color": "#0284c7"
 },
 {
  "id": "drone",
  "label": "Dron",
  "labelEn": "Drone",
  "color": "#334155"
 },
 {
  "id": "vr",
  "label": "Virtuální realita",
  "labelEn": "VR",
  "color": "#6d28d9"
 },
 {
  "id": "chip",
  "label": "Čip",
  "labelEn": "Chip",
  "color": "#0f172a"
 },
 {
  "id": "robot-arm",
  "label": "Robotická ruka",
  "labelEn": "Robot arm",
  "color": "#ea580c"
 },
 {
  "id": "printer-3d",
  "label": "3D tiskárna",
  "labelEn": "3D printer",
  "color": "#475569"
 },
 {
  "id": "microscope",
  "label": "Mikroskop",
  "labelEn": "Microscope",
  "color": "#0e7490"
 },
 {
  "id": "dna",
  "label": "DNA",
  "labelEn": "DNA",
  "color": "#be185d"
 },
 {
  "id": "brain",
  "label": "Mozek",
  "labelEn": "Brain",
  "color": "#db2777"
 },
 {
  "id": "tooth",
  "label": "Zub",
  "labelEn": "Tooth",
  "color": "#0891b2"
 },
 {
  "id": "first-aid",
  "label": "První pomoc",
  "labelEn": "First aid",
  "color": "#dc2626"
 },
 {
  "id": "scales",
  "label": "Váhy",
  "labelEn": "Scales",
  "color": "#a16207"
 },
 {
  "id": "globe",
  "label": "Zeměkoule",
  "labelEn": "Globe",
  "color": "#2563eb"
 },
 {
  "id": "map",
  "label": "Mapa",
  "labelEn": "Map",
  "color": "#16a34a"
 },
 {
  "id": "compass",
  "label": "Kompas",
  "labelEn": "Compass",
  "color": "#b91c1c"
 },
 {
  "id": "sewing",
  "label": "Šití",
  "labelEn": "Sewing",
  "color": "#c026d3"
 },
 {
  "id": "fashion",
  "label": "Móda",
  "labelEn": "Fashion",
  "color": "#be123c"
 },
 {
  "id": "diamond",
  "label": "Diamant",
  "labelEn": "Diamond",
  "color": "#06b6d4"
 },
 {
  "id": "watch",
  "label": "Hodinky",
  "labelEn": "Watch",
  "color": "#334155"
 },
 {
  "id": "perfume",
  "label": "Parfém",
  "labelEn": "Perfume",
  "color": "#a21caf"
 },
 {
  "id": "football",
  "label": "Fotbal",
  "labelEn": "Football",
  "color": "#15803d"
 },
 {
  "id": "basketball",
  "label": "Basketbal",
  "labelEn": "Basketball",
  "color": "#ea580c"
 },
 {
  "id": "tennis",
  "label": "Tenis",
  "labelEn": "Tennis",
  "color": "#65a30d"
 },
 {
  "id": "yoga",
  "label": "Jóga",
  "labelEn": "Yoga",
  "color": "#7c3aed"
 },
 {
  "id": "telescope",
  "label": "Dalekohled",
  "labelEn": "Telescope",
  "color": "#1e40af"
 },
 {
  "id": "weather",
  "label": "Počasí",
  "labelEn": "Weather",
  "color": "#0ea5e9"
 },
 {
  "id": "umbrella",
  "label": "Deštník",
  "labelEn": "Umbrella",
  "color": "#4f46e5"
 },
 {
  "id": "flame",
  "label": "Plamen",
  "labelEn": "Flame",
  "color": "#f97316"
 },
 {
  "id": "water",
  "label": "Voda",
  "labelEn": "Water",
  "color": "#0284c7"
 },
 {
  "id": "wind",
  "label": "Vítr",
  "labelEn": "Wind",
  "color": "#64748b"
 },
 {
  "id": "solar",
  "label": "Solár",
  "labelEn": "Solar",
  "color": "#ca8a04"
 },
 {
  "id": "recycle",
  "label": "Recyklace",
  "labelEn": "Recycle",
  "color": "#16a34a"
 },
 {
  "id": "gift",
  "label": "Dárek",
  "labelEn": "Gift",
  "color": "#e11d48"
 },
 {
  "id": "trophy",
  "label": "Pohár",
  "labelEn": "Trophy",
  "color": "#d97706"
 },
 {
  "id": "chess",
  "label": "Šachy",
  "labelEn": "Chess",
  "color": "#1f2937"
 },
 {
  "id": "dice",
  "label": "Kostky",
  "labelEn": "Dice",
  "color": "#dc2626"
 },
 {
  "id": "cards",
  "label": "Karty",
  "labelEn": "Cards",
  "color": "#9f1239"
 },
 {
  "id": "lighthouse",
  "label": "Maják",
  "labelEn": "Lighthouse",
  "color": "#b91c1c"
 },
 {
  "id": "castle",
  "label": "Hrad",
  "labelEn": "Castle",
  "color": "#57534e"
 },
 {
  "id": "bridge",
  "label": "Most",
  "labelEn": "Bridge",
  "color": "#0369a1"
 },
 {
  "id": "podcast",
  "label": "Podcast",
  "labelEn": "Podcast",
  "color": "#7e22ce"
 },
 {
  "id": "language",
  "label": "Jazyky",
  "labelEn": "Languages",
  "color": "#0d9488"
 },
 {
  "id": "folder",
  "label": "Složka",
  "labelEn": "Folder",
  "color": "#2563eb"
 },
 {
  "id": "handshake",
  "label": "Podání ruky",
  "labelEn": "Handshake",
  "color": "#b45309"
 }
];
