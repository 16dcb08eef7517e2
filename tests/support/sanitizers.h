// Which sanitizer the tests were built with, for tests that cannot run
// under one.
#pragma once

namespace sarvel::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space at
// start, so a process under an address-space limit (RLIMIT_AS) cannot even
// start with them.
inline constexpr bool kSanitizerReservesAddressSpace = kAddressSanitizer || kThreadSanitizer;

}  // namespace sarvel::testing
