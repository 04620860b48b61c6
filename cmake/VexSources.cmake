# The library's sources, each named: a new source file of the library must
# be added here (a file left out is not built; a listed file that does not
# exist stops the configuration).
set(VEX_LIBRARY_SOURCE_FILES
  zo/kel/AbsTime.cpp
  zo/kel/Allocation.cpp
  zo/kel/CodePage.cpp
  zo/kel/Exceptions.cpp
  zo/kel/Guid.cpp
  zo/kel/NumberText.cpp
  zo/kel/SafeInteger.cpp
  zo/kel/StringBase.cpp
  zo/kel/Tokenizer.cpp
  zo/kel/Utf8.cpp
  zo/kel/osdep/AbsTimeToString.cpp
  zo/kel/osdep/CriticalSection.cpp
  zo/kel/osdep/CzoSyncObject.cpp
  zo/kel/osdep/FindFiles.cpp
  zo/kel/osdep/Mutex.cpp
  zo/kel/osdep/NamedEvent.cpp
  zo/kel/osdep/RTSymbolLoader.cpp
  zo/kel/osdep/RefCounted.cpp
  zo/kel/osdep/SharedLibrary.cpp
  zo/kel/osdep/path.cpp
  ini/Cmd5vex.cpp
  ini/CveIniInspect.cpp
  ini/CveIniMgr.cpp
  ini/CveIniMgrChecksum.cpp
  ini/CveIniMgrValidated.cpp
  ini/IniArena.cpp
  ini/IniEdit.cpp
  ini/IniLineReader.cpp
  ini/IniModel.cpp
  ini/IniNames.cpp
  ini/IniParser.cpp
  ini/IniTextEdit.cpp
  trace/veTraceConfig.cpp
  trace/veTracer.cpp
  trace/vexConsoleTrace.cpp
  source/Common/vexBindingClasses.cpp
  source/Common/vexCallBarrier.cpp
  source/Common/vexCreateGuid.cpp
  source/Common/vexDuplicateString2.cpp
  source/Common/vexFatal.cpp
  source/Common/vexScalarText.cpp
  source/Common/vexTypeToString2.cpp
  source/Common/vexcmn.cpp
  source/Common/Posix/vexlinuxos.cpp
  source/Pharlap/vexDataDictionaries.cpp
  source/Pharlap/vexEnumComponent.cpp
  source/Pharlap/vexLinuxRegistrar.cpp
  source/Pharlap/vexPharlapRegistrar.cpp
  source/Pharlap/vexRegistrar.cpp
  source/Pharlap/vexRegistrationDatabase.cpp
  source/Pharlap/vexRegistrationScan.cpp
  source/Utilities/vexdictionaries.cpp
  source/Utilities/vexhooks.cpp
  source/Utilities/vexhooksconfig.cpp
  source/Utilities/vexjar.cpp
  source/Utilities/vexjarclassify.cpp
  source/Utilities/vexjarvalidation.cpp
  source/Utilities/vexmodulestart.cpp
  source/Utilities/vexregistrarentry.cpp
  source/Utilities/vexsettings.cpp
  source/Utilities/vexsettingstext.cpp
  source/Utilities/vexurl.cpp
  source/Utilities/vexutils.cpp)

function(vex_collect_library_sources out)
  set(all "")
  foreach(file ${VEX_LIBRARY_SOURCE_FILES})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "cmake/VexSources.cmake lists ${file}, which does not exist")
    endif()
    list(APPEND all ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
