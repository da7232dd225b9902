#include "biblioteca.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <mutex>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The thread of en_hilo_anterior: it runs what it is handed, one at a time.
class HiloAnterior {
 public:
  HiloAnterior() {
    std::unique_lock lock(mutex_);
    hilo_ = std::thread([this] { bucle(); });
    cambio_.wait(lock, [this] { return empezado_; });
  }
  ~HiloAnterior() {
    {
      std::lock_guard lock(mutex_);
      fin_ = true;
    }
    cambio_.notify_all();
    hilo_.join();
  }
  void corre(std::function<void()> cuerpo) {
    std::unique_lock lock(mutex_);
    cuerpo_ = std::move(cuerpo);
    cambio_.notify_all();
    cambio_.wait(lock, [this] { return !cuerpo_; });
  }

 private:
  void bucle() {
    std::unique_lock lock(mutex_);
    empezado_ = true;
    cambio_.notify_all();
    for (;;) {
      cambio_.wait(lock, [this] { return fin_ || cuerpo_; });
      if (!cuerpo_) return;
      lock.unlock();
      (*cuerpo_)();
      lock.lock();
      cuerpo_.reset();
      cambio_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cambio_;
  bool empezado_ = false, fin_ = false;
  std::optional<std::function<void()>> cuerpo_;
  std::thread hilo_;
};

HiloAnterior &hilo_anterior() {
  static HiloAnterior hilo;
  return hilo;
}

}  // namespace

#if defined(_WIN32)
namespace {

// Where the DLL asks to be loaded, read from its file: ImageBase and
// SizeOfImage of its optional header.
Imagen base_preferida(const std::string &ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::vector<char> cabecera(4096);
  f.read(cabecera.data(), static_cast<std::streamsize>(cabecera.size()));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, cabecera.data(), sizeof dos);
  IMAGE_NT_HEADERS nt;
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      static_cast<std::size_t>(dos.e_lfanew) + sizeof nt > cabecera.size())
    return {};
  std::memcpy(&nt, cabecera.data() + dos.e_lfanew, sizeof nt);
  return {static_cast<uintptr_t>(nt.OptionalHeader.ImageBase), nt.OptionalHeader.SizeOfImage};
}

}  // namespace

Imagen preferida() {
  static const Imagen imagen = base_preferida(refhost::default_library_path());
  return imagen;
}

Imagen cargada() {
  return {reinterpret_cast<uintptr_t>(biblioteca().handle), preferida().tamano};
}
#endif

const refhost::Library &biblioteca() {
  static const refhost::Library lib = [] {
    hilo_anterior();  // started before the load, as a host's own thread may be
#if defined(_WIN32)
    // The preferred base is taken, so the loader has to put the DLL
    // elsewhere and apply its base relocations: every word of the table is
    // then seen as the relocations left it.
    VirtualAlloc(reinterpret_cast<void *>(preferida().base), preferida().tamano, MEM_RESERVE,
                 PAGE_NOACCESS);
#endif
    return refhost::load_library(refhost::default_library_path());
  }();
  return lib;
}

namespace {

// Stands in for a routine that the table lacks, once rutina() has failed the
// test that asked for it: it asks nothing of the host and refuses, so that
// the test goes on to its end and the suite to the next.
int32_t RM_CALL ausente(void *, uint32_t, void *, void *, void *, const HostServices *) { return 1; }

// Where RUTINAS_PRUEBAS names a file, each test that asks rutina() for a
// routine adds a line to it: the routine's name, a tab and the test's.
void anota_prueba(const std::string &nombre) {
  static std::mutex mutex;
  const char *archivo = std::getenv("RUTINAS_PRUEBAS");
  const ::testing::TestInfo *prueba = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!archivo || !*archivo || !prueba) return;
  std::lock_guard lock(mutex);
  std::ofstream(archivo, std::ios::app) << nombre << '\t' << prueba->test_suite_name() << '.'
                                        << prueba->name() << '\n';
}

}  // namespace

Routine rutina_de_fila(const std::string &nombre) {
  EXPECT_TRUE(biblioteca().loaded()) << biblioteca().error;
  if (const Routine r = biblioteca().find(nombre)) return r;
  ADD_FAILURE() << nombre << " is not in RM_EntryPoints (bridge/lista_rutinas.cmake lists its routines)";
  return &ausente;
}

Routine rutina(const std::string &nombre) {
  anota_prueba(nombre);
  return rutina_de_fila(nombre);
}

void en_hilo_anterior(std::function<void()> cuerpo) {
  biblioteca();
  hilo_anterior().corre(std::move(cuerpo));
}

// The library shares the program's C runtime.
void siembra_generador(unsigned semilla) { std::srand(semilla); }
int saca_del_generador() { return std::rand(); }

std::thread lanza_hilo(std::function<void()> cuerpo) { return std::thread(std::move(cuerpo)); }
