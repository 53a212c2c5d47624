#pragma once
// Subcommands of the velmora front end; each returns the process exit status.

namespace velmora::cli {

int runTags(int argc, char** argv);
int runFrame(int argc, char** argv);
int runRender(int argc, char** argv);
int runView(int argc, char** argv);
int runThumbnail(int argc, char** argv);
int runFields(int argc, char** argv);
int runMeasure(int argc, char** argv);

}  // namespace velmora::cli
