// Which sanitizer the tests were built with, for tests that cannot run
// under one. AddressSanitizer and ThreadSanitizer reserve terabytes of
// address space at start, so a process under an address-space limit
// (RLIMIT_AS) cannot even start with them.
#pragma once

namespace sarvel::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerReservesAddressSpace = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerReservesAddressSpace = true;
#else
inline constexpr bool kSanitizerReservesAddressSpace = false;
#endif
#else
inline constexpr bool kSanitizerReservesAddressSpace = false;
#endif

}  // namespace sarvel::testing
