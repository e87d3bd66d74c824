// Closes the target region that target_begin.hpp opened, and frees its name.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef QUORVEL_TARGET
