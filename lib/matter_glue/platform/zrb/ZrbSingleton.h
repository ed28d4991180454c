// One instance of a platform class, made on first use on the firmware heap and kept for the
// rest of the run time. A static object of a class with a destructor would need a constructor
// at start-up and a destructor at exit, which firmware code may not have.
#pragma once

template <class T>
T& ZrbSingleton() {
    static T* instance;
    if(instance == nullptr) {
        instance = new T();
    }
    return *instance;
}
