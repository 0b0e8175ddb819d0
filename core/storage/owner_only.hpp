#pragma once

#include <QFileDevice>

namespace zelmor {

// The client's own files and folders (secrets, logs) open to their owner alone.
inline constexpr QFileDevice::Permissions kOwnerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

}  // namespace zelmor
