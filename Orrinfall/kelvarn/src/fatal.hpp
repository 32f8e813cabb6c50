// Fatal conditions of the OS layer: the message through the error box, then
// the quick exit with status 1.
#pragma once

#include "kelvarn/error_handling.hpp"

#define KELVARN_FATAL(text)                                                                                            \
    do {                                                                                                               \
        ::kelvarn::error_handling::message_box(text);                                                                  \
        ::kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__);                                           \
    } while (0)
