// AcceptanceCorpus: a folder of every kind of file the index reads, and a few
// it must pass over, each with words no other file holds, so a search for
// them has one right answer. Everything is generated; the same call always
// writes the same bytes.
//
//   documents/Orchard Report.docx   apricot harvest, drip irrigation, frost blankets
//   documents/inventory.xlsx        hydraulic valve, turbine gasket (shared strings)
//   presentations/Nebula Roadmap.pptx   mirror calibration; Atacama ground station (slide 2)
//   presentations/Zeppelin Pitch.key/   an iWork package: airship hangar, Friedrichshafen
//   pdf/Glacier Handbook.pdf        text layer: crampons, avalanche bulletin
//   pdf/scanned-letter.pdf          one image-only page: PELICAN HARBOUR FERRY
//   images/receipt.png              a picture of MARMALADE RECEIPT
//   images/poster.jpg               a picture of VOLCANO FESTIVAL
//   images/emblem.svg               title "Lighthouse emblem"
//   animations/penguin.json         a Lottie animation, "Waddling penguin"
//   notes/sourdough.rtf             sourdough starter, rye flour
//   notes/kayak-rental.md           paddles, boathouse (the only Markdown file)
//   notes/Tuesday standup.txt       words that appear in its name only
//   text/english.txt                violin workshop, spruce, maple
//   text/german.txt                 Bergwanderung, Murmeltiere, Almwiesen
//   text/russian.txt                самовар, варенье
//   text/japanese.txt               茶道の先生, 抹茶
//   code/checksum.py                compute_ledger_checksum
//   code/router.go                  RegisterWombatRoute
//   code/quaternion.rs              slerp_quaternion
//   code/widget.ts                  CarouselWidgetController
//   and, never indexed:
//   vendor/node_modules/leftpad/index.js   zanzibarPadding
//   .private/diary.txt, notes/.draft.txt   gondolier
//   bin/firmware.bin                        an unsupported binary holding quokkafirmware
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quarn::test {

namespace AcceptanceCorpus {

// Writes the corpus below `root`, creating folders as needed.
// Throws: std::runtime_error when a file cannot be written.
void write(const std::filesystem::path& root);

// Every regular file below `root`, hidden ones and those in skipped folders
// included: path relative to `root` -> its bytes.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& root);

}  // namespace AcceptanceCorpus

}  // namespace quarn::test
