#pragma once
// A completed job filed straight into a category of the download store, its file
// written beside it, as jobs stand after they were downloaded and filed.

#include "download/QNDataSaveDataDefUnit.h"
#include "download/TQNDataSaveUnit.h"
#include "foundation/PathUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::test {

// The job's ID, 0 (with a test failure) when the category does not exist. The file
// holds its own name, so the job's length is the name's.
inline int32_t AddStoredJob(TQNDataSaveTree& store, int32_t classID, const std::string& dir,
                            const std::string& name) {
    TQNIndexData* c = store.FindClass(classID);
    EXPECT_NE(c, nullptr) << classID;
    if (!c) return 0;
    WriteFile(JoinLocalPath(dir, name), name);
    auto job = NewJobData();
    job->Data->SavePath = dir;
    job->Data->FileName = name;
    job->Data->FileSize = job->Data->DoneSize = static_cast<int64_t>(name.size());
    job->Data->State = kJobCompleted;
    EXPECT_NE(store.AddNode(c, *job, -1, nullptr), nullptr);
    ++c->JobCount;
    return job->Data->JobID;
}

} // namespace tq::test
