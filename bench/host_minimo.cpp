#include "host_minimo.h"

namespace {

Argumentos *de(void *arg_list) { return static_cast<Argumentos *>(arg_list); }

int32_t RM_CALL BeginCall(uint32_t, CallContext *call_context, void *call_ref, int32_t) {
  *call_context = call_ref;
  return 1;
}

int32_t RM_CALL EndCall(uint32_t, CallContext) { return 1; }

int32_t RM_CALL GetIntegerArg(uint32_t, int32_t position, void *arg_list, uint32_t, int32_t,
                              int32_t, int32_t **value_ptr, int32_t, int32_t, int32_t) {
  **value_ptr = de(arg_list)->enteros[position];
  return 1;
}

int32_t RM_CALL PutIntegerArg(uint32_t, int32_t position, void *arg_list, uint32_t, int32_t,
                              int32_t *value_ptr, int32_t, int32_t, int32_t) {
  (position < 0 ? de(arg_list)->resultado : de(arg_list)->enteros[position]) = *value_ptr;
  return 1;
}

int32_t RM_CALL GetStringArg(uint32_t, int32_t, void *arg_list, CallContext, uint32_t, int32_t,
                             const char *, char **string_ptr, int32_t, int32_t, int32_t,
                             int32_t) {
  *string_ptr = de(arg_list)->texto;
  return 1;
}

// The routine hands back the host's own text: there is nothing to copy.
int32_t RM_CALL PutStringArg(uint32_t, int32_t, void *, uint32_t, int32_t, char *, int32_t,
                             int32_t, int32_t, int32_t) {
  return 1;
}

}  // namespace

HostServices servicios_minimos() {
  HostServices s{};
  s.version = RM_HOST_VERSION;
  s.BeginCall = BeginCall;
  s.EndCall = EndCall;
  s.GetIntegerArg = GetIntegerArg;
  s.GetStringArg = GetStringArg;
  s.PutIntegerArg = PutIntegerArg;
  s.PutStringArg = PutStringArg;
  return s;
}
