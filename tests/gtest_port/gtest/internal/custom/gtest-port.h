// GoogleTest's port hook, found before GoogleTest's own (empty) one in the
// Windows cross build. That build uses the compiler's win32 thread model,
// whose C++ library has no std::mutex or std::condition_variable, and
// GoogleTest needs them only for its Notification (a one-shot signal its
// thread helper waits on). Here Notification is a Win32 event instead.
#ifndef VELMORA_GTEST_PORT_CUSTOM_H_
#define VELMORA_GTEST_PORT_CUSTOM_H_

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification();
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Sets the signal; every waiter, present and future, goes on.
  void Notify();
  // Blocks until Notify has been called.
  void WaitForNotification();

 private:
  void* event_;  // a manual-reset event, kept as void* to keep windows.h out of every test
};

}  // namespace internal
}  // namespace testing

#endif  // VELMORA_GTEST_PORT_CUSTOM_H_
