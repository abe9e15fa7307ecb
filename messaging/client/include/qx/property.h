// A field with a getter `name()` and a setter `setName()`.
#pragma once

#include <utility>

#define QX_PROPERTY(Type, name, Setter)          \
public:                                          \
    Type name() const { return name##_; }        \
    void Setter(Type value) { name##_ = std::move(value); } \
                                                 \
protected:                                       \
    Type name##_{};
