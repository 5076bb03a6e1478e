#pragma once
// One worker thread for the editor's slow work (folder listings, length measurements, file reads and writes),
// taken in the order it was asked for. Each job returns what the main loop does with its result; results are
// handed over in batches through one idle source, so a folder of hundreds of files never floods the loop.
// thread: `encargar` and the destructor on the main loop; jobs on the worker; their results on the default main
// context.

#include <functional>
#include <memory>

#include "common/work_queue.hpp"

namespace ov::listas {

class Trabajador {
 public:
  using Resultado = std::function<void()>;
  using Trabajo = std::function<Resultado()>;

  Trabajador();
  // Results not yet handed over are dropped; a job still running finishes on its own and is forgotten.
  ~Trabajador();
  Trabajador(const Trabajador&) = delete;
  Trabajador& operator=(const Trabajador&) = delete;

  void encargar(Trabajo trabajo);

  struct Estado;  // shared with the worker thread and the idle source

 private:
  std::shared_ptr<Estado> estado_;
  WorkQueue cola_;  // one worker: jobs run in the order asked
};

}  // namespace ov::listas
