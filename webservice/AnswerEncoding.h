// The first step of reading an answer: its bytes as UTF-8 text. A service may answer in
// UTF-16 or UTF-32 (either byte order, with or without a byte-order mark); such an answer is
// turned into UTF-8 here, once, so that every later step (the document type check, the
// markup replacement, the memory budget, the parse) sees it exactly as the same answer sent
// in UTF-8. Every other answer (ASCII, UTF-8, or an encoding the parser reads from its
// declaration) passes through untouched.
#pragma once

#include <cstddef>
#include <string>

namespace Korvane {

enum class AnswerTextForm {
    Bytes,    // ASCII, UTF-8 or another byte encoding: left to the parser
    Utf16LE,
    Utf16BE,
    Utf32LE,
    Utf32BE,
};

struct AnswerTextShape {
    AnswerTextForm form = AnswerTextForm::Bytes;
    size_t byteOrderMarkBytes = 0;
};

// What the first bytes say: a byte-order mark, or the first character ('<' or white space)
// in one of the wide forms.
AnswerTextShape RecognizeAnswerText(const std::string& answer);

// The answer as text: UTF-8 for a wide answer, its declaration (if it names an encoding) saying
// so; in every form the text ends at its first zero character. Throws XmlNotWellFormed for a
// wide answer that holds no valid character sequence or whose declaration names an encoding its
// bytes are not in.
std::string AnswerAsText(std::string answer);

} // namespace Korvane
