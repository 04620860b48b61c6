/*
 * Building a process-wide singleton during module start.
 *
 * A file-static SingletonInitializer<T> calls T::instance() while the module
 * runs its static constructors, so the singleton exists before any caller
 * thread can race to create it:
 *
 *     static zo::kel::osdep::SingletonInitializer<RTSymbolLoader> g_initializer;
 */
#ifndef ZO_KEL_OSDEP_SINGLETON_H
#define ZO_KEL_OSDEP_SINGLETON_H

namespace zo {
namespace kel {
namespace osdep {

template <class T>
class SingletonInitializer {
public:
    SingletonInitializer() { T::instance(); }
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
