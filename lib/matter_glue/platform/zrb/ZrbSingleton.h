// One instance of a platform class, made on first use on the firmware heap and kept for the
// rest of the run time. A static object of a class with a destructor would need a constructor
// at start-up and a destructor at exit, which firmware code may not have. The pointer lives in
// the getter, which must be an ordinary (not inline, not template) function: only then does it
// land in the firmware's data that a power cycle resets.
#pragma once

#define ZRB_SINGLETON_INSTANCE(T)          \
    static T* zrb_instance;                \
    if(zrb_instance == nullptr) {          \
        zrb_instance = new T();            \
    }                                      \
    return *zrb_instance
