#!/usr/bin/env python3
"""Writes the licence texts of the libraries the app ships into assets/licenses/.

The texts come from the installed Debian packages (their /usr/share/doc/<package>/copyright
files, which name the copyright holders and the licence of each part) and from Debian's copies of
the standard licences in /usr/share/common-licenses. Boost's and Qt's copyright files run to
thousands of lines about parts we never ship, so for those two the licence that covers what we
link is written with a short header instead. Run it again after a library changes version:

    tools/licenses/collect_licenses.py [output folder]
"""
import pathlib
import sys

DOC = pathlib.Path("/usr/share/doc")
COMMON = pathlib.Path("/usr/share/common-licenses")


def dep5_paragraph(text, name):
    """The text of the stand-alone "License: <name>" paragraph of a DEP-5 file."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == f"License: {name}" and i + 1 < len(lines) and lines[i + 1].startswith(" "):
            out = []
            for body in lines[i + 1:]:
                if not body.startswith(" "):
                    break
                body = body[1:]
                out.append("" if body.strip() == "." else body)
            return "\n".join(out).rstrip() + "\n"
    raise SystemExit(f"no licence paragraph {name}")


def debian_copyright(package, appended=()):
    text = (DOC / package / "copyright").read_text(encoding="utf-8")
    out = f"From the Debian package {package}:\n\n{text.rstrip()}\n"
    for name in appended:
        out += f"\n\n{'=' * 72}\nThe {name} licence named above:\n{'=' * 72}\n\n"
        out += (COMMON / name).read_text(encoding="utf-8")
    return out


def boost():
    text = (DOC / "libboost1.81-dev" / "copyright").read_text(encoding="utf-8")
    return ("Boost C++ Libraries 1.81 (Asio, Beast and the libraries they build on)\n"
            "Copyright the Boost authors; see https://www.boost.org/\n\n"
            + dep5_paragraph(text, "BSL-1.0"))


def qt():
    return ("Qt 6 (Qt Core, Gui, Network, Qml, Quick, Quick Controls, Svg, Concurrent, DBus and\n"
            "the Qt 5 compatibility graphical effects)\n"
            "Copyright (C) The Qt Company Ltd. and other contributors.\n\n"
            "Qt is used under the GNU Lesser General Public License version 3, which adds its\n"
            "permissions to the GNU General Public License version 3; both texts follow. The\n"
            "source of the Qt version in use is at https://download.qt.io/ and in Debian's\n"
            "qt6-* source packages.\n\n"
            + "=" * 72 + "\nGNU LESSER GENERAL PUBLIC LICENSE, version 3\n" + "=" * 72 + "\n\n"
            + (COMMON / "LGPL-3").read_text(encoding="utf-8")
            + "\n" + "=" * 72 + "\nGNU GENERAL PUBLIC LICENSE, version 3\n" + "=" * 72 + "\n\n"
            + (COMMON / "GPL-3").read_text(encoding="utf-8"))


FILES = {
    "Boost-LICENSE_1_0.txt": boost,
    "OpenSSL-LICENSE.txt": lambda: debian_copyright("libssl3", ["Apache-2.0"]),
    "nghttp2-COPYING.txt": lambda: debian_copyright("libnghttp2-14"),
    "nlohmann-json-LICENSE.txt": lambda: debian_copyright("nlohmann-json3-dev"),
    "Qt-LICENSE.txt": qt,
    "QCoro-LICENSE.txt": lambda: debian_copyright("libqcoro6core0"),
    "QtKeychain-COPYING.txt": lambda: debian_copyright("libqt6keychain1"),
    "ZXing-cpp-LICENSE.txt": lambda: debian_copyright("libzxing2", ["Apache-2.0"]),
}


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "assets" / "licenses"
    out.mkdir(parents=True, exist_ok=True)
    for name, make in FILES.items():
        (out / name).write_text(make(), encoding="utf-8")
        print(out / name)


if __name__ == "__main__":
    main()
