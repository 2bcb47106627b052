// Replays, without R, the .C calls that tools/check-bits.R recorded: each
// call's inputs as R passed them, then the arguments it digested. Writes each
// digested argument as little-endian doubles, NaNs normalised as R does, to
// OUT_DIR/NNNN.bin and "NNNN.bin<TAB>name" to OUT_DIR/names.txt, so that
// md5sum of the files gives check-bits.R's digests on any platform the
// library is built for.
//
//   bits-replay RECORD OUT_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_stub.h"
#include "korvane.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The record is little-endian; this replay reads it as native data."
#endif

namespace {

struct Arg {
  std::string name;
  bool is_double = false;
  std::vector<int> ints;
  std::vector<double> doubles;
};

class Reader {
 public:
  explicit Reader(std::FILE* f) : f_(f) {}

  template <class T>
  void Read(T* data, std::size_t n) {
    if (n > 0 && std::fread(data, sizeof(T), n, f_) != n) Fail("truncated");
  }
  int Int() {
    std::int32_t v;
    Read(&v, 1);
    return v;
  }
  std::string String() {
    std::string s(Count(), '\0');
    Read(s.data(), s.size());
    return s;
  }
  std::size_t Count() {
    const int n = Int();
    if (n < 0) Fail("negative length");
    return static_cast<std::size_t>(n);
  }

  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "bits-replay: bad record: %s\n", why.c_str());
    std::exit(2);
  }

 private:
  std::FILE* f_;
};

// R's NA_real_ is the NaN whose low word is 1954; is.nan() is false for it.
bool IsRNA(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return std::isnan(x) && (b & 0xffffffffu) == 1954;
}

double* Doubles(std::vector<Arg>& args, std::size_t k) {
  if (k >= args.size() || !args[k].is_double) Reader::Fail("argument type");
  return args[k].doubles.data();
}

int* Ints(std::vector<Arg>& args, std::size_t k) {
  if (k >= args.size() || args[k].is_double) Reader::Fail("argument type");
  return args[k].ints.data();
}

// Calls the routine as .C would, on the arguments in R's order.
void Run(const std::string& routine, std::vector<Arg>& a) {
  auto d = [&a](std::size_t k) { return Doubles(a, k); };
  auto i = [&a](std::size_t k) { return Ints(a, k); };
  host::Exit exit = host::Exit::kReturned;
  if (routine == "Cpolleg2" && a.size() == 5) {
    exit = host::Call([&] { Cpolleg2(d(0), i(1), i(2), i(3), d(4)); });
  } else if (routine == "TCpolleg2" && a.size() == 7) {
    exit = host::Call(
        [&] { TCpolleg2(d(0), i(1), i(2), i(3), i(4), i(5), d(6)); });
  } else if (routine == "boucleregpls" && a.size() == 13) {
    exit = host::Call([&] {
      boucleregpls(i(0), i(1), d(2), d(3), d(4), d(5), d(6), d(7), d(8), d(9),
                   d(10), d(11), d(12));
    });
  } else if (routine == "calcHii" && a.size() == 6) {
    exit = host::Call([&] { calcHii(i(0), i(1), i(2), d(3), d(4), d(5)); });
  } else {
    Reader::Fail("unknown routine " + routine);
  }
  if (exit != host::Exit::kReturned) {
    std::fprintf(stderr, "bits-replay: %s did not return: %s\n",
                 routine.c_str(), host::Transcript().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bits-replay RECORD OUT_DIR\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) Reader::Fail(std::string("cannot open ") + argv[1]);
  const std::string out_dir = argv[2];
  std::FILE* names = std::fopen((out_dir + "/names.txt").c_str(), "w");
  if (names == nullptr) Reader::Fail("cannot write in " + out_dir);

  Reader r(in);
  if (r.String() != "korvane .C record 1") Reader::Fail("not a record");
  double r_nan;  // the NaN that R's keep() writes for every NaN
  r.Read(&r_nan, 1);

  std::vector<Arg> args;  // of the last call, after it returned
  int kept = 0;
  for (;;) {
    const int kind = r.Int();
    if (kind == 0) break;
    if (kind == 1) {
      const std::string routine = r.String();
      args.assign(r.Count(), Arg());
      for (Arg& a : args) {
        a.name = r.String();
        a.is_double = r.Int() == 1;
        const std::size_t n = r.Count();
        if (a.is_double) {
          a.doubles.resize(n);
          r.Read(a.doubles.data(), n);
        } else {
          a.ints.resize(n);
          r.Read(a.ints.data(), n);
        }
      }
      Run(routine, args);
    } else if (kind == 2) {
      const std::size_t k = r.Count();
      const std::string label = r.String();
      if (k >= args.size()) Reader::Fail("kept argument " + label);
      // check-bits.R digests only double outputs.
      if (!args[k].is_double) Reader::Fail("integer output " + label);
      std::vector<double> value = args[k].doubles;
      for (double& v : value) {
        if (std::isnan(v) && !IsRNA(v)) v = r_nan;
      }
      char file[32];
      std::snprintf(file, sizeof file, "%04d.bin", ++kept);
      std::FILE* out = std::fopen((out_dir + "/" + file).c_str(), "wb");
      if (out == nullptr ||
          std::fwrite(value.data(), sizeof(double), value.size(), out) !=
              value.size() ||
          std::fclose(out) != 0) {
        Reader::Fail(std::string("cannot write ") + file);
      }
      std::fprintf(names, "%s\t%s\n", file, label.c_str());
    } else {
      Reader::Fail("unknown record kind");
    }
  }
  std::fclose(in);
  if (std::fclose(names) != 0) Reader::Fail("cannot write names.txt");
  std::printf("bits-replay: %d outputs from the record\n", kept);
  return 0;
}
