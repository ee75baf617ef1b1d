// A temporary folder for the platform layer's file cases.
#pragma once
#include "process.h"

#include <fstream>
#include <string>

// A temporary folder for the file cases, removed with the object.
struct file_folder {
    temp_dir holder;
    std::string path(const std::string &name) const { return holder.path + "/" + name; }
    std::string write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
        return path(name);
    }
};
