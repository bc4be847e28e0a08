#pragma once
// Console output in a Windows code page, turned into UTF-8.
#include "platform/ansi_decoder.h"

namespace orvane {

class CodePageDecoder final : public AnsiDecoder {
public:
    explicit CodePageDecoder(unsigned code_page) : code_page_(code_page) {}
    std::string decode(std::string_view bytes) const override;
    unsigned code_page() const { return code_page_; }

private:
    unsigned code_page_;
};

}  // namespace orvane
