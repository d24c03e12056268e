// What a run still owes, behind one seam: the calls every way of keeping
// the reorders that sorts have given runs and not yet carried out offers,
// whatever the lengths it covers. RunReplay (order/run_replay.h) picks the
// one that covers a length, in one place, and otherwise only calls these.
//
// The forms, by the run lengths they cover:
// - PendingTree (order/pending_tree.h): runs shorter than kEagerLength, as
//   group elements on a lazy tree;
// - EvenRunTree (order/even_run_words.h): even eager runs, as words;
// - OddLengthTree (order/odd_length_lane.h): the eager runs of one odd
//   length, as tables, for the lengths where a tree pays;
// - ListedRuns (order/listed_runs.h): the other odd eager runs, as counts.
//
// Contract, for a form and the runs it covers:
// - SortAround(rank, runs): one more sort with a record appended to the run
//   of rank: brings that run up to date, so that it may grow, and gives the
//   runs before it E (ReorderEqualRun) and those after it B
//   (ReorderRunBehind), owed;
// - OweEqualRun(rank, runs): the run of rank has just grown to a length the
//   form covers and is owed this sort's E;
// - RotateLastBehind(rank, runs): the B the run of rank got from the sort
//   just given becomes ReorderRunBehindRotated;
// - Materialize(rank, runs), MaterializeAll(runs): carries out what one run,
//   or every run, is owed;
// - AddWorkTo(work): adds the work done so far to work.
// Each form's header says what these cost.
#pragma once

#include <cstdint>

#include "order/replay_work.h"
#include "order/runs_by_rank.h"

namespace reclist {

template <typename Form>
concept OwedReorders = requires(Form& form, const Form& seen,
                                std::uint32_t rank, RunsByRank& runs,
                                ReplayWork& work) {
  form.SortAround(rank, runs);
  form.OweEqualRun(rank, runs);
  form.RotateLastBehind(rank, runs);
  form.Materialize(rank, runs);
  form.MaterializeAll(runs);
  seen.AddWorkTo(work);
};

}  // namespace reclist
