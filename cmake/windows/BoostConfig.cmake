# Boost for the Windows cross build: the header tree in the Windows prefix (Asio and Beast are
# header-only for the bridge), as the Boost::headers target Debian's package files would give.
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZELMOR_WINDOWS_PREFIX}/include"
    # Asio links Winsock; mswsock holds AcceptEx.
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
set(Boost_FOUND TRUE)
