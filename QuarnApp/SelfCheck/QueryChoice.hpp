// QueryChoice: the query the self-check searches with. QUARN_SELFTEST_QUERY,
// when set, is used as it stands. Otherwise the run's default query,
// "student feedback", is tried; when the index answers it with nothing (a
// healthy index of someone's own files rarely holds those words), a word of
// an indexed file takes its place, so that the checks that need results test
// the application and not the index's contents. The change is said in one
// line of the run (CheckRecorder::note), kept for the summary.
//
// Thread safety: candidateWords() is pure; the rest on the main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn {

class SearchService;

namespace SelfCheck {

// Up to `count` words of `texts` (the openings of indexed files) that a search
// can stand on: words of letters only, 5 to 24 characters long, ordered by the
// number of texts that hold them (ignoring case and diacritics), most first,
// ties by first appearance; each word as it is first written.
[[nodiscard]] QStringList candidateWords(const std::vector<std::string>& texts, std::size_t count);

// The run's query on `service`, whose index at `path` is open: the explicit
// query, the default one when it finds something, else the first candidate
// word of the openings of the index's first files that finds something (the
// default again when none does). Never fails.
[[nodiscard]] QCoro::Task<QString> answerableQuery(SearchService& service, QString path, CheckRecorder& recorder);

}  // namespace SelfCheck
}  // namespace quarn
