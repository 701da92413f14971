/*
 * Implements the two message boxes that need no window system: UnattendedAnswer maps each style to
 * the answer that changes nothing, StderrMsgBox prints the caption and text as one line and
 * returns that answer, and RecordingMsgBox stores each call and returns whatever answer is preset.
 */
#include "msgbox.h"

#include <iostream>

MsgBoxAnswer UnattendedAnswer(MsgBoxStyle style) {
    switch (style) {
    case MsgBoxStyle::OkCancel:
        return MsgBoxAnswer::Cancel;
    case MsgBoxStyle::YesNo:
        return MsgBoxAnswer::No;
    default:
        return MsgBoxAnswer::Ok;
    }
}

StderrMsgBox::StderrMsgBox() : out_(std::cerr) {}

MsgBoxAnswer StderrMsgBox::Show(const std::string& caption, const std::string& text,
                                MsgBoxStyle style, MsgBoxIcon) {
    out_ << caption << ": " << text << "\n";
    // Flushed at once so the line is out before the caller acts on the answer.
    out_.flush();
    return UnattendedAnswer(style);
}

MsgBoxAnswer RecordingMsgBox::Show(const std::string& caption, const std::string& text,
                                   MsgBoxStyle style, MsgBoxIcon icon) {
    shown.push_back({caption, text, style, icon});
    return answer;
}

std::vector<std::string> RecordingMsgBox::Texts() const {
    std::vector<std::string> texts;
    for (const Shown& s : shown)
        texts.push_back(s.text);
    return texts;
}
