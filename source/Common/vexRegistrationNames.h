/*
 * The names of the registration database's sections and keys, as the
 * registrar writes them and the string-resource look-up reads them. Names
 * are compared without regard to case by the INI engine.
 */
#ifndef VEXUTILS_COMMON_VEXREGISTRATIONNAMES_H
#define VEXUTILS_COMMON_VEXREGISTRATIONNAMES_H

namespace vex {

// Sections.
constexpr const char kSettingsSection[] = "KIV";
constexpr const char kComponentsSection[] = "KIVComponents";
constexpr const char kContentsSection[] = "VERContentsSection";
constexpr const char kRegistrationSection[] = "Registration";

// Keys of a component's section (kSchemaVersionKey also of the settings).
constexpr const char kIdentifierKey[] = "Identifier";
constexpr const char kFileNameKey[] = "FileName";
constexpr const char kSchemaVersionKey[] = "SchemaVersion";
constexpr const char kPrefixKey[] = "Prefix";
constexpr const char kFragmentRegisteredKey[] = "FragmentRegistered";
constexpr const char kLastInstalledSchemaVersionKey[] = "LastInstalledSchemaVersion";
constexpr const char kPnPKey[] = "PnP";
constexpr const char kBindingClassesKey[] = "BINDING_CLASSES";

} // namespace vex

#endif
