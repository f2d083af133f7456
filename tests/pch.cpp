// Compiled only to build the precompiled header of a folder of tests (moxafen_test_pch in
// tests/CMakeLists.txt) with the flags of its tests.
