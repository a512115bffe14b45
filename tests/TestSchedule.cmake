# Read by ctest after it has listed the tests of the test programs (the scripts' tests have their
# costs where they are added). Tests run side by side (ctest -j); those that take
# longest start first, so that the run does not end waiting for one long test begun last. A cost is
# roughly the test's seconds on a quiet machine; tests not named here cost 0 and fill the gaps.
# A test not built in this run (the ThreadSanitizer pass builds only its own) is left alone.
set(sorvanto_test_costs
  TableView.ALongApplyShowsItsProgressAndCancelRollsBackKeepingEveryChangePending 13
  ServerFailure.AServerKilledDuringAnApplyLosesNothingAndDuplicatesNothing 12
  TableView.AnOpeningShowsTheRowsReadSoFarBesideTheBox 11
  TableView.ALongOpenShowsItsProgressAndCancelLeavesTheViewClosed 11
  LockWait.AHeldRowFailsTheChangeAfterTheBoundedWaitAndItStaysPending 10
  GridPixelRatios.IncrementalRepaintsLeaveWhatAFullRepaintDraws 9
  LostCommit.AnAnswerLostAfterTheCommitIsSettledFromTheRowsWithoutSendingAgain 7
  Statements.ManyExecutionsReuseOnePreparedStatement 6
  LostCommit.ALinkCutJustBeforeTheCommitSendsEverythingAgainOnce 6
  LostCommit.ARowThatNowHoldsAThirdValueIsRefusedAsUnconfirmable 5
  Apply.EveryColumnKindFindsItsRowAndIsStoredAsSent 5
  LostCommit.ALinkCutWhileTheRowsAreReadBackEndsTheReadingAndTheNextClickReadsThem 5
  GridTest.HoveringACutCellShowsTheWholeValueAfterAnyRefusal 5
)
# Tests that assert how long something took: they never run at the same time as each other.
set(sorvanto_timed_tests
  Beside.AnAttachToAPortThatNeverAnswersEndsAtTheStop
  LockWait.AStopEndsTheWaitAtOnceAndTheChangesLaterArriveOnce
)

list(LENGTH sorvanto_test_costs sorvanto_length)
math(EXPR sorvanto_last "${sorvanto_length} - 1")
foreach(sorvanto_index RANGE 0 ${sorvanto_last} 2)
  list(GET sorvanto_test_costs ${sorvanto_index} sorvanto_name)
  math(EXPR sorvanto_next "${sorvanto_index} + 1")
  list(GET sorvanto_test_costs ${sorvanto_next} sorvanto_cost)
  set_tests_properties(${sorvanto_name} PROPERTIES COST ${sorvanto_cost})
endforeach()
foreach(sorvanto_name IN LISTS sorvanto_timed_tests)
  set_tests_properties(${sorvanto_name} PROPERTIES RESOURCE_LOCK timing)
endforeach()
