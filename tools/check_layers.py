#!/usr/bin/env python3
"""Checks that the CMake link lists match the include graph.

Each folder under src/ that calls velmar_library() is one library; its DEPS are
linked PUBLIC, so a library may include the headers of everything it reaches
through them. A source that includes the header of a Velmar library, or of an
outside library, that its own library does not reach is an error: it builds
today only because another target happens to link it.

Usage: tools/check_layers.py [repository root]. Exits 1 and lists the faults.
"""
import pathlib
import re
import sys

# Header prefixes of outside libraries and the targets that provide them.
OUTSIDE = [
    ("sqlite3.h", "SQLite::SQLite3"),
    ("openssl/", "OpenSSL::Crypto"),
    ("boost/", "Boost::headers"),
    ("nlohmann/", "nlohmann_json::nlohmann_json"),
    ("fmt/", "fmt::fmt"),
    ("unicode/", "PkgConfig::ICU"),
    ("archive.h", "PkgConfig::LIBARCHIVE"),
    ("archive_entry.h", "PkgConfig::LIBARCHIVE"),
    ("libxml/", "PkgConfig::LIBXML2"),
    ("gsf/", "PkgConfig::LIBGSF"),
    ("poppler/", "PkgConfig::POPPLER"),
    ("vips/", "PkgConfig::VIPS"),
    ("zlib.h", "PkgConfig::ZLIB"),
    ("sodium.h", "PkgConfig::SODIUM"),
    ("sodium/", "PkgConfig::SODIUM"),
    ("curl/", "CURL::libcurl"),
    ("brotli/", "PkgConfig::BROTLI"),
    ("libsecret/", "PkgConfig::LIBSECRET"),
    ("gtk/", "PkgConfig::GTK3"),
    ("gdk/", "PkgConfig::GTK3"),
    ("glib.h", "PkgConfig::GLIB"),
    ("glib-unix.h", "PkgConfig::GLIB"),
    ("gio/", "PkgConfig::GTK3"),
    ("webkit2/", "PkgConfig::WEBKIT"),
    ("libsoup/", "PkgConfig::WEBKIT"),
    ("libnotify/", "PkgConfig::LIBNOTIFY"),
    ("toml++/", "PkgConfig::TOMLPP"),
    ("libical/", "PkgConfig::LIBICAL"),
    ("libavformat/", "PkgConfig::FFMPEG"),
    ("libavcodec/", "PkgConfig::FFMPEG"),
    ("libavutil/", "PkgConfig::FFMPEG"),
    ("libswresample/", "PkgConfig::FFMPEG"),
    ("whisper.h", "whisper"),
    ("qrencode.h", "PkgConfig::QRENCODE"),
    ("ggml.h", "whisper"),
]

# Targets that bring others with them (imported targets' own links).
IMPLIED = {
    "PkgConfig::WEBKIT": {"PkgConfig::GTK3"},
    "PkgConfig::GTK3": {"PkgConfig::GLIB"},
    "PkgConfig::GLIB": set(),
}

# Rules the layers state that linking alone does not hold: header prefixes
# that only one folder of src/ may include (a quoted prefix is a Velmar folder).
NEVER = [
    # The toolkit lives in the window module alone; a tool server never loads it.
    (("<gtk/", "<gdk/", "<webkit2/", "<libsoup/", "<libnotify/"), "window"),
    # The module's own headers are for the module.
    (('"window/',), "window"),
    # poppler and libvips live in the readers module, opened on first use.
    (("<poppler/", "<vips/"), "files/readers"),
]

LIBRARY_CALL = re.compile(r"velmar_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def read_libraries(src: pathlib.Path):
    """name -> (folder, set of deps) for every velmar_library() under src/."""
    libraries = {}
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        text = re.sub(r"#[^\n]*", "", cmake.read_text())
        for match in LIBRARY_CALL.finditer(text):
            name, rest = match.group(1), match.group(2)
            deps = set()
            words = rest.split()
            if "DEPS" in words:
                for word in words[words.index("DEPS") + 1:]:
                    if word.startswith("${"):
                        if "toml" in word:
                            deps.add("PkgConfig::TOMLPP")
                        continue
                    deps.add(word)
            libraries["velmar_" + name] = (cmake.parent, deps)
    return libraries


def owner_of(path: pathlib.Path, folders):
    """The library whose folder holds the path (the deepest one)."""
    best = None
    for name, folder in folders.items():
        try:
            path.relative_to(folder)
        except ValueError:
            continue
        if best is None or len(folder.parts) > len(folders[best].parts):
            best = name
    return best


def reach(name, libraries, memo):
    if name in memo:
        return memo[name]
    memo[name] = {name}
    found = {name}
    for dep in libraries.get(name, (None, set()))[1]:
        if dep in libraries:
            found |= reach(dep, libraries, memo)
        else:
            found.add(dep)
            found |= IMPLIED.get(dep, set())
    memo[name] = found
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    libraries = read_libraries(src)
    folders = {name: folder for name, (folder, _) in libraries.items()}
    memo = {}
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".h", ".hpp"}:
            continue
        owner = owner_of(path, folders)
        if owner is None:
            continue  # the executable's own main.cpp links velmar_app
        allowed = reach(owner, libraries, memo)
        for quote, header in INCLUDE.findall(path.read_text(errors="replace")):
            needed = None
            if quote == '"':
                target = src / header
                if not target.exists():
                    continue  # a header beside the source, or generated
                needed = owner_of(target, folders)
            else:
                needed = next((t for prefix, t in OUTSIDE if header == prefix or header.startswith(prefix)), None)
            if needed and needed not in allowed:
                faults.append(f"{path.relative_to(root)}: includes <{header}> of {needed}, "
                              f"which {owner} does not link")
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".h", ".hpp"}:
            continue
        relative = path.relative_to(src)
        for quote, header in INCLUDE.findall(path.read_text(errors="replace")):
            written = ("<" if quote == "<" else '"') + header
            for prefixes, home in NEVER:
                if written.startswith(prefixes) and not relative.is_relative_to(home):
                    faults.append(f"{path.relative_to(root)}: includes {written}{'>' if quote == '<' else quote}, "
                                  f"which only src/{home} may include")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} layer fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
