// The worker threads, the ordered delivery and the spill files of
// OrderedWorkers.
//
// Output waits in memory, a bounded share per job. The job being delivered
// hands its output straight on as it is made: its delivery reads each block
// as soon as it is passed on, and the job waits for it when it gets ahead.
// A later job whose share is full cannot wait, since its turn may be long
// coming, and writes the rest to a temporary file; so the memory stays
// bounded whatever the files' sizes and every core keeps working, and a big
// job pays the file's round trip only when another big job is ahead of it.
// An early job, started ahead of its turn, holds no share: all it writes
// before its turn goes to its spill file.
#include "workers/ordered_workers.h"

#include "platform/spill_file.h"

namespace workers {

// One job from Submit to the end of its delivery. The fields below the
// work are guarded by OrderedWorkers::mutex_, except spill, which belongs
// to the worker until `done` and to the delivery after.
struct Job {
  OrderedWorkers::Work work;
  OrderedWorkers::Deliver deliver;
  std::deque<std::vector<unsigned char>> held;  // blocks passed on, oldest first
  std::size_t heldBytes = 0;
  bool spilling = false;  // every later block goes to the spill file
  bool lost = false;      // some output could not be kept
  bool early = false;    // started by StartEarly
  bool started = false;  // a worker has taken it
  bool done = false;
  int status = 0;
  platform::SpillFile spill;
  std::uint64_t spilled = 0;
};

unsigned DefaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

bool JobOutput::Write(const void* bytes, std::size_t count) {
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    if (block_.capacity() < kOutputBlockSize) block_.reserve(kOutputBlockSize);
    const std::size_t take = std::min(count, kOutputBlockSize - block_.size());
    block_.insert(block_.end(), from, from + take);
    from += take;
    count -= take;
    if (block_.size() == kOutputBlockSize && !PassOn()) return false;
  }
  return true;
}

bool JobOutput::PassOn() { return workers_.PassOn(job_, block_); }

bool JobResult::Next(Piece& piece) {
  std::vector<unsigned char> block;
  {
    std::unique_lock<std::mutex> lock(workers_.mutex_);
    workers_.jobChanged_.wait(lock, [&] { return !job_.held.empty() || job_.done; });
    if (!job_.held.empty()) {
      block = std::move(job_.held.front());
      job_.held.pop_front();
      job_.heldBytes -= block.size();
      workers_.jobChanged_.notify_all();  // room for a job waiting on its share
    }
  }
  if (!block.empty()) {
    piece_ = std::move(block);
  } else {
    // Done, and all that was held has been read: what follows is spilled.
    if (job_.lost) outputLost_ = true;
    if (job_.lost || spillRead_ == job_.spilled) return false;
    piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kOutputBlockSize, job_.spilled - spillRead_)));
    const std::size_t read = job_.spill.ReadAt(piece_.data(), piece_.size(), spillRead_);
    if (read == 0) {
      outputLost_ = true;
      return false;
    }
    piece_.resize(read);
    spillRead_ += piece_.size();
  }
  piece.bytes = piece_.data();
  piece.count = piece_.size();
  return true;
}

int JobResult::status() const { return job_.status; }

OrderedWorkers::OrderedWorkers(unsigned workers, std::wstring spillFolder)
    : jobsAhead_(kJobsAheadPerWorker * (workers == 0 ? 1 : workers)), spillFolder_(std::move(spillFolder)) {
  for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) threads_.emplace_back([this] { RunWorker(); });
}

OrderedWorkers::~OrderedWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workAdded_.notify_all();
  jobChanged_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool OrderedWorkers::Submit(Work work, Deliver deliver) {
  auto job = std::make_unique<Job>();
  job->work = std::move(work);
  job->deliver = std::move(deliver);
  return Queue(std::move(job));
}

std::size_t OrderedWorkers::StartEarly(Work work) {
  auto job = std::make_unique<Job>();
  job->work = std::move(work);
  job->early = true;
  std::size_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = early_.size();
    early_.push_back(std::move(job));
  }
  workAdded_.notify_one();
  return ticket;
}

bool OrderedWorkers::SubmitStarted(std::size_t ticket, Deliver deliver) {
  std::unique_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job = std::move(early_[ticket]);
  }
  job->deliver = std::move(deliver);
  return Queue(std::move(job));
}

bool OrderedWorkers::Queue(std::unique_ptr<Job> job) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return false;
      if (jobs_.size() < jobsAhead_) {
        jobs_.push_back(std::move(job));
        break;
      }
    }
    if (!DeliverOldest()) return false;
  }
  workAdded_.notify_one();
  return true;
}

bool OrderedWorkers::Finish() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return false;
      if (jobs_.empty()) return true;
    }
    if (!DeliverOldest()) return false;
  }
}

bool OrderedWorkers::DeliverOldest() {
  Job* job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job = jobs_.front().get();
  }
  JobResult result(*this, *job);
  bool delivered = job->deliver(result);
  // The delivery may stop reading early; the job must still end before it
  // is released, and then its whole output counts as read.
  Piece rest;
  while (result.Next(rest)) {
  }
  delivered = delivered && !result.outputLost();
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.pop_front();
  if (!delivered) {
    // Stop: later jobs are dropped with their output, and none is started.
    failed_ = true;
    stopping_ = true;
    workAdded_.notify_all();
    jobChanged_.notify_all();
  }
  return delivered;
}

Job* OrderedWorkers::NextToStart() {
  // An early job whose place has been given is needed soonest.
  for (const std::unique_ptr<Job>& job : jobs_) {
    if (job->early && !job->started) return job.get();
  }
  for (; earlyToStart_ < early_.size(); ++earlyToStart_) {
    Job* job = early_[earlyToStart_].get();
    // A null one has been submitted: the scan above found it if it waits.
    if (job != nullptr && !job->started) return job;
  }
  for (const std::unique_ptr<Job>& job : jobs_) {
    if (!job->started) return job.get();
  }
  return nullptr;
}

void OrderedWorkers::RunWorker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* next = nullptr;
    workAdded_.wait(lock, [&] { return stopping_ || (next = NextToStart()) != nullptr; });
    if (stopping_) return;
    Job& job = *next;
    job.started = true;
    lock.unlock();
    JobOutput output(*this, job);
    const int status = job.work(output);
    if (!output.block_.empty()) PassOn(job, output.block_);
    lock.lock();
    job.status = status;
    job.done = true;
    jobChanged_.notify_all();
  }
}

bool OrderedWorkers::PassOn(Job& job, std::vector<unsigned char>& block) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) {
        job.lost = true;
        return false;
      }
      if (job.spilling) break;
      // Only the job being delivered may wait: its delivery is reading.
      const bool delivering = !jobs_.empty() && jobs_.front().get() == &job;
      const std::size_t share = job.early && !delivering ? 0 : kHeldOutputPerJob;
      if (job.heldBytes + block.size() <= share) {
        job.heldBytes += block.size();
        job.held.push_back(std::move(block));
        block = std::vector<unsigned char>();
        jobChanged_.notify_all();
        return true;
      }
      if (!delivering) {
        job.spilling = true;
        break;
      }
      jobChanged_.wait(lock);
    }
  }
  // The spill file is the worker's own until the job is done.
  const bool kept = Spill(job, block);
  block.clear();
  if (!kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    job.lost = true;
  }
  return kept;
}

bool OrderedWorkers::Spill(Job& job, const std::vector<unsigned char>& block) {
  if (!job.spill.IsOpen() && !job.spill.Open(spillFolder_)) return false;
  if (!job.spill.Append(block.data(), block.size())) return false;
  job.spilled += block.size();
  return true;
}

}  // namespace workers
