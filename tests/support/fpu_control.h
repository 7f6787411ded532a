// The x87 precision a host may leave set when it calls the plug-in: programs
// built with MSVC run at 53-bit precision, mingw-built ones at 64-bit.
// Sets it the way hosts do (_controlfp on 32-bit Windows, fldcw elsewhere on
// x86) and puts it back when the scope ends.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

namespace kosound::testing {

enum class X87Precision { Single, Double, Extended };

#if defined(__i386__) || defined(__x86_64__)
constexpr bool kHaveX87 = true;

inline unsigned short x87ControlWord() {
  unsigned short word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

inline void setX87ControlWordRaw(unsigned short word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

// The precision-control bits (8 and 9) of the control word.
inline unsigned short x87PrecisionBits(X87Precision precision) {
  switch (precision) {
    case X87Precision::Single: return 0x000;
    case X87Precision::Double: return 0x200;
    case X87Precision::Extended: return 0x300;
  }
  return 0x300;
}

class ScopedX87Precision {
 public:
  explicit ScopedX87Precision(X87Precision precision) : saved_(x87ControlWord()) {
#if defined(_WIN32) && defined(__i386__)
    const unsigned int bits = precision == X87Precision::Single   ? _PC_24
                              : precision == X87Precision::Double ? _PC_53
                                                                  : _PC_64;
    _controlfp(bits, _MCW_PC);
#else
    setX87ControlWordRaw(static_cast<unsigned short>((saved_ & ~0x300) | x87PrecisionBits(precision)));
#endif
  }
  ~ScopedX87Precision() { setX87ControlWordRaw(saved_); }
  ScopedX87Precision(const ScopedX87Precision&) = delete;
  ScopedX87Precision& operator=(const ScopedX87Precision&) = delete;

 private:
  unsigned short saved_;
};
#else
constexpr bool kHaveX87 = false;
class ScopedX87Precision {
 public:
  explicit ScopedX87Precision(X87Precision) {}
};
#endif

}  // namespace kosound::testing
