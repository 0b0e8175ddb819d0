import QtQuick
import Zelmor.Core

// A server's country: its flag (nine are drawn) or a globe. Round: a circle of diameter `size`;
// otherwise `size` wide and 0.72 x size high with corner radius 5.
FlagPainter {
    id: badge

    property string countryCode
    property real size: 36

    code: countryCode
    width: size
    height: round ? size : size * 0.72

    Accessible.role: Accessible.Graphic
    Accessible.name: countryCode.length > 0 ? countryCode.toUpperCase() : "Server"
}
