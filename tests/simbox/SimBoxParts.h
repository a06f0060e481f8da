// The box's further request groups, each installed by a file of its own when a box is made.
#pragma once

namespace oss::test {

class TSimBox;

void InstallUploadRoutes(TSimBox& ABox);   // "oss/upload", "oss/uploaded"
void InstallFolderRoutes(TSimBox& ABox);   // "view/list", "view/mkdir", "view/delete"
void InstallReportRoutes(TSimBox& ABox);   // "task/finishPart", "task/finishResult"
void InstallTaskRoutes(TSimBox& ABox);     // the task list and its requests (SimBoxTasks.h)

}  // namespace oss::test
