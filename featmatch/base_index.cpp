/*
 * Keeps detected features in a binary file and gives them back while the key stored at its head
 * still matches. Control enters at baseFeaturesFromIndex, which reads, takes the lock, reads
 * again, and only then runs the caller's detection and writes the result. serialised and
 * readBaseIndex are two halves of one format and must handle the same fields in the same order and
 * widths. A file that fails a check yields no features and so leads to a new detection, whereas a
 * failed write throws.
 */
#include "featmatch/base_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kartilo::featmatch {
namespace {

// Compared byte for byte, number included, so changing this text along with the layout turns files
// of the older layout into no index.
constexpr char kMagic[] = "KARTILO-BASE-INDEX 1\n";
constexpr char kEnd[] = "END\n";

// Size and modification time, without reading the contents. The nanoseconds are not padded: 6
// bytes modified at 12 s and 5 ns give "6 12.5", so the text is fit for comparing, not for
// arithmetic.
std::string fileIdentity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "missing";
  std::ostringstream text;
  text << status.st_size << ' ' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec;
  return text.str();
}

// Copies the value as it lies in memory, so T must be trivially copyable and the file has this
// machine's byte order. Callers name T to fix the width on disk whatever the argument's type.
template <typename T>
void put(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads what put() wrote; a file cut short fails the stream, which the reader checks once.
template <typename T>
T take(std::istream& in) {
  // Zeroed first, so that reading from an already failed stream returns zero and not an
  // indeterminate value.
  T value{};
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}

// A keypoint takes 28 bytes, five floats and two 32-bit integers. The key and the lists are
// preceded by their lengths, and the descriptors by rows, columns and type, since the reader sizes
// its buffers from these.
std::string serialised(const BaseIndexKey& key, const ImageFeatures& features) {
  std::string bytes = kMagic;
  const std::string keyText = key.text();
  put<std::uint64_t>(bytes, keyText.size());
  bytes += keyText;
  put<std::uint64_t>(bytes, features.keypoints.size());
  for (const cv::KeyPoint& point : features.keypoints) {
    put<float>(bytes, point.pt.x);
    put<float>(bytes, point.pt.y);
    put<float>(bytes, point.size);
    put<float>(bytes, point.angle);
    put<float>(bytes, point.response);
    put<std::int32_t>(bytes, point.octave);
    put<std::int32_t>(bytes, point.class_id);
  }
  // A matrix that is a part of a wider one has gaps between its rows; the single append below
  // needs them packed.
  const cv::Mat descriptors = features.descriptors.isContinuous()
                                  ? features.descriptors
                                  : features.descriptors.clone();
  put<std::int32_t>(bytes, descriptors.rows);
  put<std::int32_t>(bytes, descriptors.cols);
  put<std::int32_t>(bytes, descriptors.type());
  bytes.append(reinterpret_cast<const char*>(descriptors.data),
               descriptors.total() * descriptors.elemSize());
  put<std::uint64_t>(bytes, features.tiltIndex.size());
  for (const int tilt : features.tiltIndex) put<std::int32_t>(bytes, tilt);
  bytes += kEnd;
  return bytes;
}

// Takes the error as a value because the callers' close and unlink may change errno before the
// message is made.
[[noreturn]] void failWrite(const std::filesystem::path& path, int error) {
  throw std::runtime_error("Cannot write the base index \"" + path.string() +
                           "\": " + std::strerror(error));
}

// Held for the lifetime of the object; released when the descriptor closes.
class IndexLock {
 public:
  // Locks a file of its own: the index is replaced by a rename, and a lock on it would stay with
  // the replaced file. The lock file is left in place after use.
  explicit IndexLock(const std::filesystem::path& indexPath) {
    const std::string lockPath = indexPath.string() + ".lock";
    descriptor_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ < 0) failWrite(lockPath, errno);
    while (::flock(descriptor_, LOCK_EX) != 0) {
      if (errno != EINTR) failWrite(lockPath, errno);
    }
  }
  ~IndexLock() { ::close(descriptor_); }
  // A copy would close the same descriptor, ending the lock while the other object still counts on
  // it.
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace

// Stored and compared as a whole, so adding or rewording a line here makes existing indexes
// unusable and they are built again.
std::string BaseIndexKey::text() const {
  std::ostringstream out;
  out << "detector " << detector << "\nimage " << image << "\nsize " << width << 'x' << height
      << "\nengine " << engine << '\n';
  return out.str();
}

BaseIndexKey baseIndexKey(const std::string& detector, const std::filesystem::path& imagePath,
                          int width, int height) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(imagePath, error);
  BaseIndexKey key;
  key.detector = detector;
  // The absolute path gives the same key from whichever directory the engine is started; if it
  // cannot be had, the path serves as given.
  key.image = (error ? imagePath : absolute).string() + ' ' + fileIdentity(imagePath);
  // The detectors' settings live in the engine's code: another build of it may detect
  // differently.
  key.engine = fileIdentity("/proc/self/exe");
  key.width = width;
  key.height = height;
  return key;
}

std::optional<ImageFeatures> readBaseIndex(const std::filesystem::path& indexPath,
                                           const BaseIndexKey& key) {
  std::ifstream in(indexPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::string magic(sizeof kMagic - 1, '\0');
  in.read(magic.data(), std::streamsize(magic.size()));
  if (!in || magic != kMagic) return std::nullopt;
  const auto keyLength = take<std::uint64_t>(in);
  const std::string expected = key.text();
  // The length is checked before it sizes the buffer, so a damaged one cannot ask for a huge
  // allocation.
  if (!in || keyLength != expected.size()) return std::nullopt;
  std::string keyText(keyLength, '\0');
  in.read(keyText.data(), std::streamsize(keyLength));
  if (!in || keyText != expected) return std::nullopt;

  ImageFeatures features;
  const auto count = take<std::uint64_t>(in);
  // Bounds the resize below to 2^28 keypoints.
  if (!in || count > (1u << 28)) return std::nullopt;
  features.keypoints.resize(count);
  for (cv::KeyPoint& point : features.keypoints) {
    point.pt.x = take<float>(in);
    point.pt.y = take<float>(in);
    point.size = take<float>(in);
    point.angle = take<float>(in);
    point.response = take<float>(in);
    point.octave = take<std::int32_t>(in);
    point.class_id = take<std::int32_t>(in);
  }
  const auto rows = take<std::int32_t>(in);
  const auto cols = take<std::int32_t>(in);
  const auto type = take<std::int32_t>(in);
  // Also catches a file that ended among the keypoints, since a failed stream stays failed. There
  // must be one descriptor row per keypoint.
  if (!in || rows < 0 || cols < 0 || std::uint64_t(rows) != count) return std::nullopt;
  features.descriptors.create(rows, cols, type);
  in.read(reinterpret_cast<char*>(features.descriptors.data),
          std::streamsize(features.descriptors.total() * features.descriptors.elemSize()));
  const auto tilts = take<std::uint64_t>(in);
  // Tilts are either absent or given for every keypoint.
  if (!in || (tilts != 0 && tilts != count)) return std::nullopt;
  features.tiltIndex.resize(tilts);
  for (int& tilt : features.tiltIndex) tilt = take<std::int32_t>(in);
  std::string end(sizeof kEnd - 1, '\0');
  in.read(end.data(), std::streamsize(end.size()));
  if (!in || end != kEnd) return std::nullopt;
  return features;
}

void writeBaseIndex(const std::filesystem::path& indexPath, const BaseIndexKey& key,
                    const ImageFeatures& features) {
  const std::string bytes = serialised(key, features);
  // Beside the index, hence in the same file system, as rename requires. The name is fixed, so
  // writers of one index must not run at once; baseFeaturesFromIndex ensures this with its lock.
  const std::string temporary = indexPath.string() + ".part";
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) failWrite(indexPath, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) {
      // A write that takes nothing sets no errno, so it is reported as a full disk.
      const int error = step < 0 ? errno : ENOSPC;
      ::close(descriptor);
      ::unlink(temporary.c_str());
      failWrite(indexPath, error);
    }
    written += std::size_t(step);
  }
  // The data must reach the disk before the rename, or a crash could leave the index's name on an
  // incomplete file.
  if (::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failWrite(indexPath, error);
  }
  // Replaces an existing index in one step, so a reader without the lock opens either the old file
  // or the new one.
  if (::rename(temporary.c_str(), indexPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failWrite(indexPath, error);
  }
}

std::pair<ImageFeatures, BaseIndexUse> baseFeaturesFromIndex(
    const std::filesystem::path& indexPath, const BaseIndexKey& key,
    const std::function<ImageFeatures()>& detect) {
  // Most engines of a run find the index made: they need not wait for the lock.
  if (std::optional<ImageFeatures> stored = readBaseIndex(indexPath, key)) {
    return {std::move(*stored), BaseIndexUse::kRead};
  }
  const IndexLock lock(indexPath);
  // Another engine may have written the index while this one waited for the lock; without this
  // second look each waiting engine would detect again.
  if (std::optional<ImageFeatures> stored = readBaseIndex(indexPath, key)) {
    return {std::move(*stored), BaseIndexUse::kRead};
  }
  ImageFeatures features = detect();
  // Written while the lock is still held, so the next engine to get it finds the finished index.
  writeBaseIndex(indexPath, key, features);
  return {std::move(features), BaseIndexUse::kBuilt};
}

}  // namespace kartilo::featmatch
