# Read by ctest after the display tests are discovered: those that load every
# core on purpose run with nothing beside them.
set_tests_properties(EveryPress.FiftyShortPressesOnABusyMachineMakeFiftySteps PROPERTIES RUN_SERIAL TRUE)
