// SelfCheckCorpus: the folder the application's self-check runs against in
// CI. Every query the self-check types finds something, so no wait of the run
// ends for lack of rows; everything is generated and the same call always
// writes the same bytes.
//
//   feedback/        4 PDFs named "Student Feedback …" with a text layer, and
//                    24 notes that speak of student feedback: 28 matches, so
//                    the panel's 25 rows are always full
//   people/          7 notes on Max Ba and Max Bauer ("max ba"), 3 on Max
//                    Begum ("max beg")
//   finance/         a renovation invoice, income tax return and a bank
//                    statement (PDF), and an income tax note
//   study/           the French revolution, flashcards, myofibers
//   code/tsconfig.json
//   scans/           3 pictures of text (PNG), for "type:image"
//   acceptance/      the acceptance corpus (AcceptanceCorpus), as the rest of
//                    a person's files
#pragma once

#include <filesystem>

namespace quarn::test::SelfCheckCorpus {

// Writes the corpus below `root`, creating folders as needed.
// Throws: std::runtime_error when a file cannot be written.
void write(const std::filesystem::path& root);

}  // namespace quarn::test::SelfCheckCorpus
