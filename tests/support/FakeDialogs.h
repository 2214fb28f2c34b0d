#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/EditorLauncher.h"
#include "platform/FileDialogs.h"
#include "platform/Questions.h"

namespace quorlan::test {

// Answers each execute() with the next scripted choice: a path and filter entry, or
// Cancel (nothing). Records the state as the command set it before showing.
struct FakeFileDialog : FileDialog {
    struct Choice {
        std::string path;
        int filterIndex = 1;
    };
    bool execute(FileDialogState& state) override {
        shown.push_back(state);
        if (answers.empty() || !answers.front()) {
            if (!answers.empty()) answers.erase(answers.begin());
            return false;
        }
        const Choice choice = *answers.front();
        answers.erase(answers.begin());
        state.fileName = choice.path;
        state.filterIndex = choice.filterIndex;
        return true;
    }
    void choose(std::string path, int filterIndex = 1) {
        answers.push_back(Choice{std::move(path), filterIndex});
    }
    void cancel() { answers.push_back(std::nullopt); }

    std::vector<std::optional<Choice>> answers;
    std::vector<FileDialogState> shown;
};

struct FakeQuestions : Questions {
    bool askYesNo(const std::string& text, const std::string& caption) override {
        asked.push_back({text, caption});
        return answerYes;
    }
    bool answerYes = false;
    std::vector<std::pair<std::string, std::string>> asked;  // (text, caption)
};

// Records every start: nothing for an empty document, else the one path argument.
struct FakeEditorLauncher : EditorLauncher {
    std::string startEditor() override {
        starts.push_back(std::nullopt);
        return failure;
    }
    std::string startEditor(const std::string& path) override {
        starts.push_back(path);
        return failure;
    }
    std::string failure;  // what every start returns
    std::vector<std::optional<std::string>> starts;
};

}  // namespace quorlan::test
