#pragma once

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorlan::test {

// The widget or action named `name` below `root`; a missing one fails the test at once
// instead of crashing it later.
template <class T>
T* child(const QObject& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        ADD_FAILURE() << "no child named " << name;
        throw std::runtime_error(std::string("no child named ") + name);
    }
    return found;
}

}  // namespace quorlan::test
