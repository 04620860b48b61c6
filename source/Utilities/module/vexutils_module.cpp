// vexutils.out is the library's objects linked whole (see CMakeLists.txt);
// this unit only gives the module target a source of its own.
