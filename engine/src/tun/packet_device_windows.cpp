// windows-check-include: engine/src
#include "tun/packet_device.hpp"

#include "system/windows_error.hpp"

// winsock2.h must come before windows.h, and both before the IP helper headers.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <stdexcept>

namespace zelmor::engine::tun {
namespace {

// The few entry points of wintun.dll that the engine uses, declared from Wintun's documented
// API. The library is loaded at run time from the program's own folder.
using AdapterHandle = void*;
using SessionHandle = void*;
using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type, const GUID* guid);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(AdapterHandle adapter);
using GetAdapterLuidFn = void(WINAPI*)(AdapterHandle adapter, NET_LUID* luid);
using StartSessionFn = SessionHandle(WINAPI*)(AdapterHandle adapter, DWORD capacity);
using EndSessionFn = void(WINAPI*)(SessionHandle session);
using GetReadWaitEventFn = HANDLE(WINAPI*)(SessionHandle session);
using ReceivePacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD* size);
using ReleaseReceivePacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);
using AllocateSendPacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD size);
using SendPacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);

// A fixed adapter GUID keeps Windows' network profile and firewall category stable across starts.
constexpr GUID kAdapterGuid = {
    0x5a1e7d2c, 0x3f4b, 0x4c8e, {0x9a, 0x61, 0x2d, 0x7e, 0x40, 0x13, 0xb5, 0x7c}};
// The session ring: a power of two between 128 KiB and 64 MiB.
constexpr DWORD kRingCapacity = 4 * 1024 * 1024;
// Creation can fail for a while after boot or updates; a few short retries ride that out.
constexpr int kCreateAttempts = 3;

std::wstring wide(const std::string& text) {
  if (text.empty()) return L"Zelmor";
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

template <typename Fn>
Fn entry(HMODULE library, const char* name) {
  const FARPROC address = GetProcAddress(library, name);
  if (!address)
    system::throw_windows_error(GetLastError(), std::string("wintun.dll lacks ") + name);
  // Through the generic function pointer type, which the compiler accepts for any signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

struct PacketDevice::State {
  HMODULE library = nullptr;
  CreateAdapterFn create_adapter = nullptr;
  OpenAdapterFn open_adapter = nullptr;
  CloseAdapterFn close_adapter = nullptr;
  GetAdapterLuidFn get_luid = nullptr;
  StartSessionFn start_session = nullptr;
  EndSessionFn end_session = nullptr;
  GetReadWaitEventFn read_wait_event = nullptr;
  ReceivePacketFn receive = nullptr;
  ReleaseReceivePacketFn release = nullptr;
  AllocateSendPacketFn allocate = nullptr;
  SendPacketFn send = nullptr;
  AdapterHandle adapter = nullptr;
  SessionHandle session = nullptr;
  std::string name;
  unsigned index = 0;
  std::uint64_t luid = 0;

  ~State() {
    if (session) end_session(session);
    if (adapter) close_adapter(adapter);
    if (library) FreeLibrary(library);
  }
};

// Wintun has no offloads: `offload` changes nothing here.
PacketDevice::PacketDevice(const std::string& name, int /*mtu: set with the addresses*/,
                           bool /*offload*/)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.library = LoadLibraryExW(
      L"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!state.library) system::throw_windows_error(GetLastError(), "cannot load wintun.dll");
  state.create_adapter = entry<CreateAdapterFn>(state.library, "WintunCreateAdapter");
  state.open_adapter = entry<OpenAdapterFn>(state.library, "WintunOpenAdapter");
  state.close_adapter = entry<CloseAdapterFn>(state.library, "WintunCloseAdapter");
  state.get_luid = entry<GetAdapterLuidFn>(state.library, "WintunGetAdapterLUID");
  state.start_session = entry<StartSessionFn>(state.library, "WintunStartSession");
  state.end_session = entry<EndSessionFn>(state.library, "WintunEndSession");
  state.read_wait_event = entry<GetReadWaitEventFn>(state.library, "WintunGetReadWaitEvent");
  state.receive = entry<ReceivePacketFn>(state.library, "WintunReceivePacket");
  state.release = entry<ReleaseReceivePacketFn>(state.library, "WintunReleaseReceivePacket");
  state.allocate = entry<AllocateSendPacketFn>(state.library, "WintunAllocateSendPacket");
  state.send = entry<SendPacketFn>(state.library, "WintunSendPacket");

  state.name = name.empty() ? "Zelmor" : name;
  const std::wstring adapter_name = wide(state.name);
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kCreateAttempts && !state.adapter; ++attempt) {
    if (attempt) Sleep(250);
    state.adapter = state.create_adapter(adapter_name.c_str(), L"Zelmor", &kAdapterGuid);
    if (!state.adapter) error = GetLastError();
  }
  if (!state.adapter) state.adapter = state.open_adapter(adapter_name.c_str());
  if (!state.adapter) system::throw_windows_error(error, "cannot create the tunnel adapter");

  NET_LUID luid{};
  state.get_luid(state.adapter, &luid);
  state.luid = luid.Value;
  NET_IFINDEX index = 0;
  if (const DWORD failed = ConvertInterfaceLuidToIndex(&luid, &index); failed != NO_ERROR) {
    system::throw_windows_error(failed, "cannot find the tunnel adapter");
  }
  state.index = index;
  state.session = state.start_session(state.adapter, kRingCapacity);
  if (!state.session)
    system::throw_windows_error(GetLastError(), "cannot start the tunnel session");
}

PacketDevice::~PacketDevice() = default;

const std::string& PacketDevice::name() const {
  return state_->name;
}
unsigned PacketDevice::index() const {
  return state_->index;
}
std::uint64_t PacketDevice::luid() const {
  return state_->luid;
}

// Wintun hands over plain IP packets: no segmentation or checksum offload header.
std::size_t PacketDevice::offload_header_size() const {
  return 0;
}

std::optional<std::size_t> PacketDevice::read(std::span<std::uint8_t> buffer) {
  DWORD size = 0;
  BYTE* packet = state_->receive(state_->session, &size);
  if (!packet) return std::nullopt;  // ERROR_NO_MORE_ITEMS, or the adapter is gone
  // A packet larger than the buffer cannot be an IP packet of this adapter: dropped as empty.
  const std::size_t copied = size <= buffer.size() ? size : 0;
  if (copied) std::memcpy(buffer.data(), packet, copied);
  state_->release(state_->session, packet);
  return copied;
}

bool PacketDevice::write(std::span<const std::uint8_t> /*header: Wintun has no offload*/,
                         std::span<const std::uint8_t> packet) {
  BYTE* slot = state_->allocate(state_->session, static_cast<DWORD>(packet.size()));
  if (!slot) return false;  // the ring is full: the packet is dropped like on a busy link
  std::memcpy(slot, packet.data(), packet.size());
  state_->send(state_->session, slot);
  return true;
}

std::intptr_t PacketDevice::duplicate_wait_handle() const {
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), state_->read_wait_event(state_->session),
                       GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    system::throw_windows_error(GetLastError(), "cannot watch the tunnel adapter");
  }
  return reinterpret_cast<std::intptr_t>(duplicate);
}

}  // namespace zelmor::engine::tun
