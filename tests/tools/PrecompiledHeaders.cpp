// Nothing of its own: compiling it makes a family of test modules' shared
// precompiled header (qn_share_precompiled_headers in tests/CMakeLists.txt).
