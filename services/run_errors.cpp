// criticalErrorNumber: the run error for each critical-error condition, by
// disk or character device.
#include "services/run_errors.h"

namespace talvo::services {

using platform::CriticalCondition;

// Sorts a device-level failure in two stages: the switch settles conditions that give the same
// error on every device, and the rest depend on whether a character device failed.
RunError criticalErrorNumber(platform::CriticalError error) {
  switch (error.condition) {
    case CriticalCondition::SharingViolation:
    case CriticalCondition::WriteProtected:
      return RunError::PermissionDenied;
    case CriticalCondition::UnknownUnit:
      return RunError::DeviceUnavailable;
    case CriticalCondition::OutOfPaper:
      return RunError::OutOfPaper;
    case CriticalCondition::WriteFault:
      return RunError::DeviceFault;
    default:
      break;
  }
  // A drive not ready is DiskNotReady on a disk but DeviceTimeout on a character device; unknown
  // media has its own error only on a disk.
  if (!error.characterDevice) {
    if (error.condition == CriticalCondition::DriveNotReady) return RunError::DiskNotReady;
    if (error.condition == CriticalCondition::UnknownMedia) return RunError::DiskMediaError;
    return RunError::DeviceIoError;
  }
  if (error.condition == CriticalCondition::DriveNotReady) return RunError::DeviceTimeout;
  return RunError::DeviceIoError;
}

}  // namespace talvo::services
