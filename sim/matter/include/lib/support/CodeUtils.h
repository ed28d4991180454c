// Early-return helpers for CHIP_ERROR code paths.
#pragma once

#include "lib/core/CHIPError.h"

// Macros that test a condition or a ChipError and, on failure, leave the function, jump to its
// exit label or stop the system. Each evaluates its tested expression once, so a call with side
// effects can be passed directly. The do/while(false) wrapper makes a use one statement, which
// keeps it valid between an unbraced if and its else.
#define ReturnErrorOnFailure(expr)                  \
    do {                                            \
        ::chip::ChipError __err = (expr);           \
        if(!__err.IsSuccess()) {                    \
            return __err;                           \
        }                                           \
    } while(false)

#define ReturnOnFailure(expr)                       \
    do {                                            \
        ::chip::ChipError __err = (expr);           \
        if(!__err.IsSuccess()) {                    \
            return;                                 \
        }                                           \
    } while(false)

// The err expression is evaluated only when cond is false.
#define VerifyOrReturnError(cond, err) \
    do {                               \
        if(!(cond)) {                  \
            return (err);              \
        }                              \
    } while(false)

#define VerifyOrReturnValue(cond, value) \
    do {                                 \
        if(!(cond)) {                    \
            return (value);              \
        }                                \
    } while(false)

#define VerifyOrReturn(cond) \
    do {                     \
        if(!(cond)) {        \
            return;          \
        }                    \
    } while(false)

// Needs an exit label in the same function and does not keep the error; to return it there, assign
// inside the argument, as in err = Call().
#define SuccessOrExit(expr)                 \
    do {                                    \
        if(!(expr).IsSuccess()) {           \
            goto exit;                      \
        }                                   \
    } while(false)

#define VerifyOrExit(cond, action) \
    do {                           \
        if(!(cond)) {              \
            action;                \
            goto exit;             \
        }                          \
    } while(false)

// Works for true arrays only; a pointer, including an array parameter, gives the pointer's size
// divided by the element's.
#define ArraySize(a) (sizeof(a) / sizeof((a)[0]))

// Stops the system: the platform's way to end in an unrecoverable state.
[[noreturn]] void chipDie(void);

#define VerifyOrDie(cond)  \
    do {                   \
        if(!(cond)) {      \
            chipDie();     \
        }                  \
    } while(false)

#define SuccessOrDie(expr) VerifyOrDie((expr).IsSuccess())
