#include "host_stub.h"

#include <R_ext/Arith.h>
#include <R_ext/Error.h>
#include <R_ext/Print.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string transcript;
int checks = 0;
int interrupt_at = 0;
long pow_calls = 0;
std::jmp_buf* jump_target = nullptr;
host::Registration registration;

// R sets libR's IEEE constants when it starts, and R_pow and R_pow_di return
// them for infinite arguments (R_pow_di(Inf, 3) is R_PosInf). Without R they
// would stay 0.0, so the stub sets them as R's start-up does.
const bool arithmetic_initialised = [] {
  const std::uint64_t na_bits = 0x7ff00000000007a2u;  // low word 1954
  std::memcpy(&R_NaReal, &na_bits, sizeof R_NaReal);
  R_NaInt = INT_MIN;
  R_NaN = NAN;
  R_PosInf = INFINITY;
  R_NegInf = -INFINITY;
  return true;
}();

std::string Format(const char* format, std::va_list args) {
  char buffer[8192];  // R's own limit for an error message
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

[[noreturn]] void Leave(host::Exit how) {
  if (jump_target == nullptr) {
    std::fprintf(stderr,
                 "host stub: the library left a call outside "
                 "host::Call\n%s\n",
                 transcript.c_str());
    std::abort();
  }
  std::longjmp(*jump_target, static_cast<int>(how));
}

}  // namespace

namespace host {

void Reset() {
  transcript.clear();
  checks = 0;
  interrupt_at = 0;
  pow_calls = 0;
  registration = host::Registration();
}

const std::string& Transcript() { return transcript; }
int Checks() { return checks; }
long PowCalls() { return pow_calls; }
const Registration& LastRegistration() { return registration; }
void InterruptAtCheck(int n) { interrupt_at = n; }
void SetJumpTarget(std::jmp_buf* target) { jump_target = target; }

}  // namespace host

// The executable's definitions take precedence over libR's.
extern "C" void Rprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  transcript += "Rprintf(" + Format(format, args) + ")";
  va_end(args);
}

extern "C" void Rf_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  transcript += "Rf_error(" + Format(format, args) + ")";
  va_end(args);
  Leave(host::Exit::kError);
}

extern "C" void R_CheckUserInterrupt(void) {
  ++checks;
  if (checks == interrupt_at) Leave(host::Exit::kInterrupt);
}

// Linked with -Wl,--wrap=R_pow: every call from the library (and from the
// tests' reference loops) is counted, then answered by libR's R_pow.
extern "C" double __real_R_pow(double x, double y);
extern "C" double __wrap_R_pow(double x, double y) {
  ++pow_calls;
  return __real_R_pow(x, y);
}

// Registration: record what R_init_korvane hands to the host.
extern "C" int R_registerRoutines(DllInfo* info, const R_CMethodDef* const c,
                                  const R_CallMethodDef* const call,
                                  const R_FortranMethodDef* const fortran,
                                  const R_ExternalMethodDef* const external) {
  registration.info = info;
  registration.c_routines = c;
  auto name = [](const void* table) { return table ? "table" : "NULL"; };
  transcript += std::string("R_registerRoutines(") + name(c) + ", " +
                name(call) + ", " + name(fortran) + ", " + name(external) + ")";
  return 1;
}

extern "C" Rboolean R_useDynamicSymbols(DllInfo* info, Rboolean value) {
  transcript += std::string("R_useDynamicSymbols(") +
                (info == registration.info ? "same info, " : "other info, ") +
                (value ? "TRUE" : "FALSE") + ")";
  return TRUE;
}
