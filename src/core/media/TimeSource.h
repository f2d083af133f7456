#pragma once

// Which of a file's times stands for it: its capture time, the file system's creation or
// modification time, or the earliest of the three.

enum class TimeSource {
    Earliest, // "最早时间"
    Shot, // "拍摄日期"
    Created, // "创建时间"
    Modified, // "修改时间"
};
