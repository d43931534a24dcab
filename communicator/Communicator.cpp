// The process communicator's sources live beside this file; the library is
// linked by the app and the kit from the start so their link lines stay fixed.
namespace ostrivan {}
