/*
 * Turns an answer in UTF-16 or UTF-32 into UTF-8 text, ready for an XML parser. The first four
 * bytes decide the form; text in any other form is only cut at its first zero byte. Wide text is
 * cut at its first zero character, converted strictly through ICU, and then has its encoding
 * declaration rewritten, in that order, since the rewriting searches for plain ASCII. Malformed
 * wide text, or a declaration that contradicts the bytes, ends in XmlNotWellFormed.
 */
#include "webservice/AnswerEncoding.h"

#include "webservice/XmlInputGuards.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>

namespace Korvane {
namespace {

// Closes the converter on each way out of WideToUtf8, including its throws.
struct ConverterDeleter {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

// Without a byte order mark, XML can begin only with markup or white space; the zero bytes around
// that one ASCII character then reveal unit size and byte order.
bool IsFirstCharacter(unsigned char c)
{
    return c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* FormName(AnswerTextForm form)
{
    switch (form) {
    case AnswerTextForm::Utf16LE: return "UTF-16LE";
    case AnswerTextForm::Utf16BE: return "UTF-16BE";
    case AnswerTextForm::Utf32LE: return "UTF-32LE";
    case AnswerTextForm::Utf32BE: return "UTF-32BE";
    case AnswerTextForm::Bytes: break;
    }
    return "UTF-8";
}

size_t UnitBytes(AnswerTextForm form)
{
    // Meaningful for the wide forms only: AnswerAsText returns before asking about Bytes, which
    // would yield 2.
    return form == AnswerTextForm::Utf32LE || form == AnswerTextForm::Utf32BE ? 4 : 2;
}

// The bytes of the wide text up to its first zero character (or its end).
size_t WideTextEnd(const std::string& answer, size_t begin, size_t unit)
{
    size_t at = begin;
    // Steps by whole units, so a zero byte inside a character does not count. For FF FE 3C 00 00
    // 00 the scan starts at 2, passes '<' and returns 4.
    for (; at + unit <= answer.size(); at += unit) {
        if (std::all_of(answer.begin() + static_cast<std::ptrdiff_t>(at),
                        answer.begin() + static_cast<std::ptrdiff_t>(at + unit), [](char c) { return c == '\0'; })) {
            return at;
        }
    }
    // A trailing partial unit stays in the range, so that the converter reports it instead of it
    // vanishing silently.
    return answer.size();
}

// The wide text as UTF-8. The conversion stops at the first sequence that is no character
// (a lone surrogate, a value past U+10FFFF, a unit cut short) instead of replacing it: the
// XML library's own transcoders let such sequences through as malformed UTF-8.
std::string WideToUtf8(const char* begin, const char* end, AnswerTextForm form)
{
    const std::string name = FormName(form);
    UErrorCode status = U_ZERO_ERROR;
    Converter wide(ucnv_open(name.c_str(), &status));
    // ICU calls do nothing once status holds a failure, so one check after both opens is enough.
    Converter utf8(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status)) throw XmlNotWellFormed{"no converter for the answer's encoding " + name};
    ucnv_setToUCallBack(wide.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(utf8.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) throw XmlNotWellFormed{"no converter for the answer's encoding " + name};

    // ASCII-heavy text shrinks to half (UTF-16) or a quarter (UTF-32); the buffer grows when not.
    std::string out(static_cast<size_t>(end - begin) / UnitBytes(form) + 64, '\0');
    // ICU converts by way of UTF-16. The two pivot pointers live outside the loop because
    // characters already decoded but not yet written wait between them when the output overflows.
    std::array<UChar, 1024> pivot;
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    const char* source = begin;
    size_t written = 0;
    // Only the first pass resets the converters; a pass after an overflow must resume with their
    // state, the pivot and source as they were left.
    for (bool reset = true;; reset = false) {
        // Computed anew on each pass, because the resize may have moved the buffer.
        char* target = out.data() + written;
        status = U_ZERO_ERROR;
        ucnv_convertEx(utf8.get(), wide.get(), &target, out.data() + out.size(), &source, end, pivot.data(), &pivotSource,
                       &pivotTarget, pivot.data() + pivot.size(), reset, true, &status);
        written = static_cast<size_t>(target - out.data());
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // 100 UTF-16 units (200 bytes) start with 164 bytes of room; one growth gives 164 + 82
            // + 64 = 310, enough for 100 three-byte characters.
            out.resize(out.size() + out.size() / 2 + 64);
            continue;
        }
        if (status == U_TRUNCATED_CHAR_FOUND) {
            throw XmlNotWellFormed{"the answer's " + name + " text ends inside a character"};
        }
        // Warnings do not count as failures, so output that fills the buffer exactly, with no room
        // for a terminating zero, is accepted.
        if (U_FAILURE(status)) {
            throw XmlNotWellFormed{"the answer's " + name + " text holds a sequence that is no character"};
        }
        break;
    }
    out.resize(written);
    return out;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// True when the declared encoding names the form the bytes are in: the family name, or the
// family name with the byte order the bytes have.
bool DeclarationFits(std::string_view declared, AnswerTextForm form)
{
    const std::string name = Upper(declared);
    const bool wide16 = form == AnswerTextForm::Utf16LE || form == AnswerTextForm::Utf16BE;
    const bool little = form == AnswerTextForm::Utf16LE || form == AnswerTextForm::Utf32LE;
    // Both tables need the same length, or the conditional in the loop below no longer yields an
    // array to iterate over.
    static const char* const kFamily16[] = {"UTF-16", "UTF16", "UCS-2", "UCS2", "ISO-10646-UCS-2"};
    static const char* const kFamily32[] = {"UTF-32", "UTF32", "UCS-4", "UCS4", "ISO-10646-UCS-4"};
    for (const char* family : wide16 ? kFamily16 : kFamily32) {
        const std::string base = family;
        if (name == base) return true;
        // For little-endian 16-bit text "utf-16" and "UTF-16LE" fit, "UTF-16BE" does not. The ISO
        // names are accepted only without a suffix.
        if (base.rfind("ISO", 0) != 0 && name == base + (little ? "LE" : "BE")) return true;
    }
    return false;
}

// The declaration's encoding (if it names one) turned into UTF-8, now that the text is.
void DeclareUtf8(std::string& text, AnswerTextForm form)
{
    // The space check keeps "<?xml-stylesheet" from passing as a declaration.
    if (text.size() < 6 || text.compare(0, 5, "<?xml") != 0 || !IsXmlSpace(text[5])) return;
    const size_t close = text.find("?>");
    if (close == std::string::npos) return;  // the parser says what is wrong with it
    size_t at = 5;
    for (;;) {
        at = text.find("encoding", at);
        if (at == std::string::npos || at >= close) return;
        // A name must follow white space; a match inside a longer word is skipped. The search
        // starts at 5, so at - 1 stays in range.
        if (IsXmlSpace(text[at - 1])) break;
        at += 8;
    }
    at += 8;
    while (at < close && IsXmlSpace(text[at])) ++at;
    if (at >= close || text[at] != '=') return;
    ++at;
    while (at < close && IsXmlSpace(text[at])) ++at;
    if (at >= close || (text[at] != '"' && text[at] != '\'')) return;
    const size_t valueBegin = at + 1;
    const size_t valueEnd = text.find(text[at], valueBegin);
    if (valueEnd == std::string::npos || valueEnd >= close) return;
    const std::string_view declared(text.data() + valueBegin, valueEnd - valueBegin);
    if (!DeclarationFits(declared, form)) {
        throw XmlNotWellFormed{"the answer declares the encoding " + std::string(declared) + " but is in " + FormName(form)};
    }
    // Left as it was, the declaration would tell the parser to decode UTF-8 bytes as UTF-16 or
    // UTF-32.
    text.replace(valueBegin, valueEnd - valueBegin, "UTF-8");
}

} // namespace

AnswerTextShape RecognizeAnswerText(const std::string& answer)
{
    // 0x100 stands for a missing byte and equals no real one, so a short answer never seems to
    // hold zeros: 3C 00 alone is still UTF-16LE.
    const auto byte = [&answer](size_t i) { return i < answer.size() ? static_cast<unsigned char>(answer[i]) : 0x100u; };
    const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
    // Tested before UTF-16LE, whose mark FF FE is the beginning of this one. The unmarked UTF-32
    // test likewise precedes the UTF-16 one.
    if (b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0) return {AnswerTextForm::Utf32LE, 4};
    if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) return {AnswerTextForm::Utf32BE, 4};
    if (b0 == 0xFF && b1 == 0xFE) return {AnswerTextForm::Utf16LE, 2};
    if (b0 == 0xFE && b1 == 0xFF) return {AnswerTextForm::Utf16BE, 2};
    if (b0 < 0x100 && IsFirstCharacter(static_cast<unsigned char>(b0)) && b1 == 0 && b2 == 0 && b3 == 0) {
        return {AnswerTextForm::Utf32LE, 0};
    }
    if (b0 == 0 && b1 == 0 && b2 == 0 && b3 < 0x100 && IsFirstCharacter(static_cast<unsigned char>(b3))) {
        return {AnswerTextForm::Utf32BE, 0};
    }
    if (b0 < 0x100 && IsFirstCharacter(static_cast<unsigned char>(b0)) && b1 == 0) return {AnswerTextForm::Utf16LE, 0};
    if (b0 == 0 && b1 < 0x100 && IsFirstCharacter(static_cast<unsigned char>(b1))) return {AnswerTextForm::Utf16BE, 0};
    return {};
}

// Taken by value, so that byte text is trimmed in place and moved out.
std::string AnswerAsText(std::string answer)
{
    const AnswerTextShape shape = RecognizeAnswerText(answer);
    if (shape.form == AnswerTextForm::Bytes) {
        // The answer is text: it ends at its first zero byte.
        const size_t end = answer.find('\0');
        if (end != std::string::npos) answer.resize(end);
        return answer;
    }
    // The result is an offset from the start of the answer, mark included; the conversion starts
    // behind the mark, which therefore never reaches the text.
    const size_t end = WideTextEnd(answer, shape.byteOrderMarkBytes, UnitBytes(shape.form));
    std::string text = WideToUtf8(answer.data() + shape.byteOrderMarkBytes, answer.data() + end, shape.form);
    DeclareUtf8(text, shape.form);
    return text;
}

} // namespace Korvane
