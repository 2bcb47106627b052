// A stand-in for the R host, linked into the test program in place of R's
// console, error and interrupt functions. The numeric functions (R_pow,
// R_pow_di) stay the host's own, from libR.
//
// Rf_error and an interrupt leave the library by longjmp, as R does, back to
// host::Call. Throwing a C++ exception would work too (the library keeps no
// object with a destructor alive across these calls), but longjmp is what the
// real host does and it works whatever the library's exception settings.
#ifndef KORVANE_TESTS_HOST_STUB_H
#define KORVANE_TESTS_HOST_STUB_H

#include <R_ext/Rdynload.h>

#include <csetjmp>
#include <string>

namespace host {

enum class Exit { kReturned = 0, kError = 1, kInterrupt = 2 };

// Clears the transcript and the counters and disarms the interrupt.
void Reset();

// Every host call of the library but the numeric ones, in order:
// "Rprintf(<text>)", "Rf_error(<message>)", "R_registerRoutines(...)" and
// "R_useDynamicSymbols(...)". Interrupt checks are only counted.
const std::string& Transcript();

// What the last R_registerRoutines call received.
struct Registration {
  DllInfo* info = nullptr;
  const R_CMethodDef* c_routines = nullptr;
};
const Registration& LastRegistration();

// Number of R_CheckUserInterrupt calls since Reset().
int Checks();

// Number of R_pow calls since Reset(): the weight iteration makes exactly one
// per pass.
long PowCalls();

// The n-th interrupt check after Reset() abandons the call; 0 never does.
void InterruptAtCheck(int n);

// Arms the jump target of Rf_error and of an interrupt, or disarms it.
void SetJumpTarget(std::jmp_buf* target);

// Runs f, which calls into the library, as the host runs a .C routine, and
// says how the call ended. f must keep nothing with a destructor alive in its
// own frame across the library call.
template <class F>
Exit Call(F&& f) {
  std::jmp_buf target;
  SetJumpTarget(&target);
  switch (setjmp(target)) {
    case 0:
      f();
      SetJumpTarget(nullptr);
      return Exit::kReturned;
    case 1:
      SetJumpTarget(nullptr);
      return Exit::kError;
    default:
      SetJumpTarget(nullptr);
      return Exit::kInterrupt;
  }
}

}  // namespace host

#endif  // KORVANE_TESTS_HOST_STUB_H
