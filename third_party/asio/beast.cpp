// Beast's definitions (HTTP parser, WebSocket framing, zlib), compiled once.
#include <boost/beast/src.hpp>
