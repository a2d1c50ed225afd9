#!/usr/bin/env python3
"""Draws the agent avatars: small robot faces on a coloured disc.

Each avatar comes twice, as a still drawing and as an animated one whose
eyes blink and whose antenna bobs (SVG animation, no script). The faces are
put together from a few heads, eyes, mouths and antennas, so the set looks
like one family. Their ids and disc colours are the rows of the avatar
catalogue that the phone server carries (src/phone/assets), followed by a
few ids the catalogue leaves out, so a catalogue id always names a drawing.
Beside them: 36 raster faces (agent-avatar-NN.webp) and five named portraits
(agent-<name>.jpg), rendered with the vips tool. The output goes to
ui/public/agent-avatars/ with a module listing the drawn ones in ui/src/lib,
and is committed.
"""
import json
import pathlib
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "ui" / "public" / "agent-avatars"
MODULE = ROOT / "ui" / "src" / "lib" / "agentAvatarList.ts"
CATALOGUE = ROOT / "src" / "phone" / "assets" / "avatar-catalogue.json"

# Drawn faces the catalogue does not list: numbers it skips, and a second 117.
EXTRA_IDS = ["10-bit", "14-dron", "15-kompas", "27-sysel", "41-boure", "44-duha", "50-ema", "51-franta",
             "84-kentaur", "86-nymfa", "117-obrnenec"]
PORTRAITS = ["emil", "corvin", "karel", "pepa", "tonda"]
RASTER_FACES = 36

# number, name, disc colour, face colour, head, eyes, mouth, antenna
AVATARS = [
    (1, "pixel", "#2563eb", "#dbeafe", "square", "dot", "smile", "ball"),
    (2, "sprout", "#16a34a", "#dcfce7", "round", "dot", "smile", "leaf"),
    (3, "bolt", "#ca8a04", "#fef9c3", "square", "line", "flat", "two"),
    (4, "nova", "#7c3aed", "#ede9fe", "round", "ring", "o", "ball"),
    (5, "ember", "#ea580c", "#ffedd5", "hex", "dot", "grin", "none"),
    (6, "tide", "#0891b2", "#cffafe", "drop", "ring", "smile", "none"),
    (7, "coral", "#e11d48", "#ffe4e6", "round", "dot", "grin", "two"),
    (8, "slate", "#475569", "#e2e8f0", "square", "visor", "flat", "ball"),
    (9, "mint", "#059669", "#d1fae5", "hex", "ring", "smile", "ball"),
    (10, "plum", "#9333ea", "#f3e8ff", "square", "dot", "o", "leaf"),
    (11, "sol", "#d97706", "#fef3c7", "round", "line", "grin", "ball"),
    (12, "frost", "#0284c7", "#e0f2fe", "hex", "visor", "smile", "two"),
    (13, "rose", "#db2777", "#fce7f3", "drop", "dot", "smile", "ball"),
    (14, "moss", "#4d7c0f", "#ecfccb", "square", "ring", "flat", "leaf"),
    (15, "ink", "#1e293b", "#cbd5e1", "round", "visor", "o", "none"),
    (16, "copper", "#b45309", "#fde68a", "hex", "dot", "flat", "two"),
    (17, "lagoon", "#0d9488", "#ccfbf1", "square", "dot", "grin", "ball"),
    (18, "berry", "#be123c", "#fecdd3", "round", "ring", "smile", "leaf"),
    (19, "dusk", "#4f46e5", "#e0e7ff", "drop", "line", "smile", "two"),
    (20, "clay", "#c2410c", "#fed7aa", "square", "ring", "o", "none"),
    (21, "sky", "#3b82f6", "#dbeafe", "hex", "dot", "smile", "leaf"),
    (22, "fern", "#15803d", "#bbf7d0", "drop", "visor", "grin", "ball"),
    (23, "violet", "#6d28d9", "#ddd6fe", "square", "line", "smile", "two"),
    (24, "amber", "#b45309", "#fef3c7", "round", "dot", "flat", "ball"),
]

HEADS = {
    "square": '<rect x="14" y="20" width="36" height="30" rx="8" fill="{face}"/>',
    "round": '<circle cx="32" cy="35" r="17" fill="{face}"/>',
    "hex": '<path d="M32 17l16 9v18l-16 9-16-9V26z" fill="{face}"/>',
    "drop": '<path d="M32 18c10 0 17 8 17 17s-7 15-17 15-17-6-17-15 7-17 17-17z" fill="{face}"/>',
}

ANTENNAS = {
    "none": "",
    "ball": '<g class="antenna">{move}<path d="M32 20v-7" stroke="{face}" stroke-width="2.5" stroke-linecap="round"/><circle cx="32" cy="11" r="3" fill="{face}"/></g>',
    "two": '<g class="antenna">{move}<path d="M24 21l-3-7M40 21l3-7" stroke="{face}" stroke-width="2.5" stroke-linecap="round"/><circle cx="20.5" cy="12.5" r="2.5" fill="{face}"/><circle cx="43.5" cy="12.5" r="2.5" fill="{face}"/></g>',
    "leaf": '<g class="antenna">{move}<path d="M32 20v-6" stroke="{face}" stroke-width="2.5" stroke-linecap="round"/><path d="M32 14c0-5 4-7 8-7 0 5-4 7-8 7z" fill="{face}"/></g>',
}

EYES = {
    "dot": '<circle cx="25" cy="33" r="3.2" fill="{ink}"/><circle cx="39" cy="33" r="3.2" fill="{ink}"/>',
    "ring": '<circle cx="25" cy="33" r="4" fill="none" stroke="{ink}" stroke-width="2.2"/><circle cx="39" cy="33" r="4" fill="none" stroke="{ink}" stroke-width="2.2"/><circle cx="25" cy="33" r="1.4" fill="{ink}"/><circle cx="39" cy="33" r="1.4" fill="{ink}"/>',
    "line": '<path d="M21 33h8M35 33h8" stroke="{ink}" stroke-width="3" stroke-linecap="round"/>',
    "visor": '<rect x="19" y="29" width="26" height="8" rx="4" fill="{ink}"/><circle cx="26" cy="33" r="1.6" fill="{face}"/><circle cx="38" cy="33" r="1.6" fill="{face}"/>',
}

MOUTHS = {
    "smile": '<path d="M26 42c3 3 9 3 12 0" fill="none" stroke="{ink}" stroke-width="2.4" stroke-linecap="round"/>',
    "flat": '<path d="M27 43h10" stroke="{ink}" stroke-width="2.4" stroke-linecap="round"/>',
    "o": '<circle cx="32" cy="43" r="2.6" fill="{ink}"/>',
    "grin": '<path d="M25 41h14c0 4-3 6-7 6s-7-2-7-6z" fill="{ink}"/>',
}

BLINK = ('<animateTransform attributeName="transform" type="scale" values="1 1;1 1;1 0.1;1 1" '
         'keyTimes="0;0.9;0.95;1" dur="4s" repeatCount="indefinite"/>')
BOB = ('<animateTransform attributeName="transform" type="translate" values="0 0;0 -1.5;0 0" '
       'dur="2.4s" repeatCount="indefinite"/>')


# The rest of the set: the other combinations of the parts, each on one of
# the palette's colours, until there are 121 faces.
PALETTE = [("#2563eb", "#dbeafe"), ("#16a34a", "#dcfce7"), ("#ca8a04", "#fef9c3"), ("#7c3aed", "#ede9fe"),
           ("#ea580c", "#ffedd5"), ("#0891b2", "#cffafe"), ("#e11d48", "#ffe4e6"), ("#475569", "#e2e8f0"),
           ("#059669", "#d1fae5"), ("#9333ea", "#f3e8ff"), ("#0284c7", "#e0f2fe"), ("#db2777", "#fce7f3")]
TOTAL = 121


def all_avatars():
    chosen = list(AVATARS)
    taken = {entry[4:] for entry in chosen}
    number = len(chosen)
    for head in HEADS:
        for eyes in EYES:
            for mouth in MOUTHS:
                for antenna in ANTENNAS:
                    if len(chosen) >= TOTAL:
                        return chosen
                    if (head, eyes, mouth, antenna) in taken:
                        continue
                    number += 1
                    disc, face = PALETTE[number % len(PALETTE)]
                    chosen.append((number, f"{head}-{eyes}-{mouth}", disc, face, head, eyes, mouth, antenna))
    return chosen


def draw(entry, animated: bool) -> str:
    _, _, disc, face, head, eyes, mouth, antenna = entry
    ink = disc
    colours = {"face": face, "ink": ink}
    eye_group = EYES[eyes].format(**colours)
    if animated:
        # Blink about the eye line: move it to the origin, scale, move back.
        eye_group = (f'<g transform="translate(0 33)"><g>{BLINK}<g transform="translate(0 -33)">{eye_group}</g></g></g>')
    parts = [
        f'<circle cx="32" cy="32" r="32" fill="{disc}"/>',
        ANTENNAS[antenna].format(move=BOB if animated else "", **colours),
        HEADS[head].format(**colours),
        eye_group,
        MOUTHS[mouth].format(**colours),
    ]
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">'
            + "".join(parts) + "</svg>\n")


def tint(colour: str) -> str:
    """A light face colour for a disc colour: most of the way to white."""
    r, g, b = (int(colour[k:k + 2], 16) for k in (1, 3, 5))
    return "#" + "".join(f"{round(v + (255 - v) * 0.82):02x}" for v in (r, g, b))


def avatar_ids():
    """(id, display name, disc colour) of every drawn avatar, by number."""
    rows = json.loads(CATALOGUE.read_text(encoding="utf-8"))
    listed = [(row["id"], row["name"], row.get("accent")) for row in rows]
    listed += [(extra, extra.split("-", 1)[1].capitalize(), None) for extra in EXTRA_IDS]
    return sorted(listed, key=lambda item: (int(item[0].split("-", 1)[0]), item[0]))


def portrait(name: str, index: int) -> str:
    """A person's head and shoulders on a square tile, for the JPEG portraits."""
    skins = ["#f1c7a5", "#d9a27e", "#b97d57", "#f3d2b8", "#8d5a3b"]
    hairs = ["#3b2a20", "#6b4423", "#1f1f1f", "#a0522d", "#c8c8c8"]
    shirts = ["#2563eb", "#16a34a", "#9333ea", "#ea580c", "#0891b2"]
    backs = ["#dbeafe", "#dcfce7", "#f3e8ff", "#ffedd5", "#cffafe"]
    skin, hair, shirt, back = skins[index], hairs[index], shirts[index], backs[index]
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">'
            f'<rect width="64" height="64" fill="{back}"/>'
            f'<path d="M10 64c0-13 10-20 22-20s22 7 22 20z" fill="{shirt}"/>'
            f'<rect x="27" y="36" width="10" height="10" rx="4" fill="{skin}"/>'
            f'<ellipse cx="32" cy="27" rx="12" ry="14" fill="{skin}"/>'
            f'<path d="M19 25c0-10 6-15 13-15s13 5 13 15c-3-5-8-7-13-7s-10 2-13 7z" fill="{hair}"/>'
            '<circle cx="27" cy="28" r="1.6" fill="#1e293b"/><circle cx="37" cy="28" r="1.6" fill="#1e293b"/>'
            '<path d="M28 34c2 2 6 2 8 0" fill="none" stroke="#7f1d1d" stroke-width="1.6" stroke-linecap="round"/>'
            f'<title>{name}</title></svg>\n')


def render(svg: str, target: pathlib.Path, options: str) -> None:
    """One raster picture from a drawing, through the vips tool."""
    with tempfile.NamedTemporaryFile("w", suffix=".svg", encoding="utf-8") as source:
        source.write(svg)
        source.flush()
        subprocess.run(["vips", "svgload", source.name, f"{target}[{options}]", "--scale", "2"], check=True)


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.glob("*"):
        old.unlink()
    listed = []
    faces = all_avatars()
    for (avatar_id, name, accent), entry in zip(avatar_ids(), faces, strict=True):
        if accent:
            entry = (entry[0], entry[1], accent, tint(accent)) + tuple(entry[4:])
        (OUT / f"{avatar_id}-static.svg").write_text(draw(entry, False), encoding="utf-8")
        (OUT / f"{avatar_id}-animated.svg").write_text(draw(entry, True), encoding="utf-8")
        listed.append({"id": avatar_id, "name": name, "color": entry[2]})
    # The raster faces take the parts in another order and the palette's next colours.
    for n in range(1, RASTER_FACES + 1):
        face = faces[(n * 7) % len(faces)]
        disc, light = PALETTE[(n + 5) % len(PALETTE)]
        render(draw((n, "", disc, light) + tuple(face[4:]), False), OUT / f"agent-avatar-{n:02d}.webp", "Q=82,strip")
    for index, name in enumerate(PORTRAITS):
        render(portrait(name.capitalize(), index), OUT / f"agent-{name}.jpg", "Q=85,strip")
    MODULE.write_text(
        "// Written by tools/make_agent_avatars.py; do not edit.\n"
        "export interface AgentAvatarEntry {\n  id: string;\n  name: string;\n  color: string;\n}\n\n"
        "export const agentAvatarList: AgentAvatarEntry[] = " + json.dumps(listed, indent=1, ensure_ascii=False) + ";\n",
        encoding="utf-8",
    )


if __name__ == "__main__":
    main()
