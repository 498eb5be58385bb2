// Reads a service answer as it streams by into what the client keeps of it: the first Error
// element anywhere, the first <Method>Result element and what its first child is, and the
// element that carries the result (its Status, its attributes, and its records, items and
// fields), exactly as they stand in the document's tree:
//   - records are the result element's children with a Key attribute, items are the records'
//     children with one; other children are passed over with everything inside them;
//   - every child of an item is a field: an element by its local name with its text content
//     (the text and CDATA inside it, comments and processing instructions left out), a run of
//     text as "#text", a CDATA section as "#cdata-section", a comment as "#comment" and a
//     processing instruction by its target, each with its own text;
//   - attributes and records are read only when the result's Status reads as 0.
// All texts kept are turned into UTF-8 by one transcoder for the whole answer.
#pragma once

#include "webservice/AnswerRecords.h"
#include "webservice/WebServiceClient.h"

#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/TransService.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Korvane {

class ResultTextPipe;

struct AnswerReading {
    enum class FirstChild { None, Element, Other };

    bool errorFound = false;
    std::string errorStatus;  // the Error element's "Status" and "StatusGuid" attributes
    std::string errorGuid;

    bool resultFound = false;
    FirstChild resultFirstChild = FirstChild::None;

    bool resultElementFound = false;  // the element that carries the result
    int32_t status = 0;               // its "Status" attribute as a number
    std::map<std::string, std::string> attributes;
    AnswerRecords records;
};

class AnswerStreamHandler : public xercesc::DefaultHandler {
public:
    // Where the element that carries the result is.
    enum class ResultAt {
        FirstChildOfResult,  // the first child element of the first element named resultName
        DocumentElement,     // the document's own element (a result text read as a document)
    };

    // resultText, when given, receives the result element's text content (in the parser's own
    // UTF-16) when the result's first child is not an element.
    AnswerStreamHandler(ResultAt where, std::u16string resultName, AnswerReading& reading,
                        ResultTextPipe* resultText = nullptr);
    ~AnswerStreamHandler() override;

    void startElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName,
                      const xercesc::Attributes& attributes) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localName, const XMLCh* const qName) override;
    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override;
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override;
    void comment(const XMLCh* const chars, const XMLSize_t length) override;
    void startCDATA() override;
    void endCDATA() override;

private:
    void Append(std::string& out, const XMLCh* text, size_t length);
    std::string Text(const XMLCh* text);
    std::string AttributeText(const xercesc::Attributes& attributes, const XMLCh* name);
    // A node other than an element starts as a child of the element at m_depth.
    void OtherChildStarts();
    bool AtItemLevel() const;
    // A field of the open item: its name, and the text that is appended after it.
    void AddField(const XMLCh* name);
    void AddField(const char* name);

    const ResultAt m_where;
    const std::u16string m_resultName;
    AnswerReading& m_reading;
    ResultTextPipe* const m_resultText;
    std::unique_ptr<xercesc::XMLTranscoder> m_toUtf8;

    int m_depth = 0;             // elements open
    int m_resultDepth = -1;      // the first result element's depth while it is open
    int m_carrierDepth = -1;     // the element that carries the result, while it is open
    int m_skipDepth = -1;        // an unkeyed child passed over with its content, while open
    int m_fieldDepth = -1;       // a field element, while open
    bool m_inCData = false;
    bool m_textRunOpen = false;  // the last child of the open item is text that goes on
    bool m_itemOpen = false;
};

} // namespace Korvane
