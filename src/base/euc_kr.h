// EUC-KR as the WHATWG Encoding Standard defines it (the two-byte part is code page 949), and
// the standard's decode with its byte-order-mark sniff. Decoding here is always fatal: the first
// malformed sequence makes the whole text undecodable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::euc_kr {

// The code point of the two-byte sequence `lead` (0x81..0xFE), `trail` (0x41..0xFE), or 0 where
// the index maps none (every other byte value gives 0 too).
char32_t decode_pair(unsigned char lead, unsigned char trail);

// `bytes` decoded as UTF-8, or nothing when a sequence is malformed: 0x80 or 0xFF, a lead byte at
// the end, or a lead whose trail is outside 0x41..0xFE or unmapped.
std::optional<std::string> decode(std::string_view bytes);

// The standard's decode with EUC-KR as the fallback: a leading EF BB BF selects UTF-8, FF FE
// UTF-16LE and FE FF UTF-16BE, and the mark is dropped. Nothing when any sequence is malformed
// (for UTF-16 also an odd byte count or a surrogate that is not half of a pair).
std::optional<std::string> decode_sniffing_bom(std::string_view bytes);

// `text` (UTF-8; a sequence that is no valid UTF-8 counts as U+FFFD) encoded in EUC-KR in the
// standard's html error mode: a character the index cannot map becomes "&#" + its decimal
// value + ";".
std::string encode_html(std::string_view text);

}  // namespace qz::euc_kr
