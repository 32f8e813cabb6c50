// The source of the libraries that only build the test programs'
// precompiled header (tests/CMakeLists.txt).
