// What the Windows file layer needs from the stop handling (private to the
// platform layer's Windows files).
#pragma once

namespace kelbo::platform {

// Marks the calling thread, while the object lives, as being in a call that
// may block indefinitely (a write to a pipe nobody reads). When a stop
// comes, the console handler cancels the call (CancelSynchronousIo), which
// then fails with ERROR_OPERATION_ABORTED.
class CancellableCall {
 public:
  CancellableCall();
  ~CancellableCall();
  CancellableCall(const CancellableCall&) = delete;
  CancellableCall& operator=(const CancellableCall&) = delete;
};

}  // namespace kelbo::platform
