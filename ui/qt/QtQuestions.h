/*
 * Declares the Qt form of the core's yes/no questions, with parent_ as the boxes' parent widget.
 */
#pragma once

#include "platform/Questions.h"

class QWidget;

namespace quorlan {

class QtQuestions : public Questions {
public:
    explicit QtQuestions(QWidget* parent) : parent_(parent) {}
    bool askYesNo(const std::string& text, const std::string& caption) override;

private:
    QWidget* parent_;
};

}  // namespace quorlan
