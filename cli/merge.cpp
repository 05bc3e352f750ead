#include "merge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "bidules/run_files.h"

TOutcome MergeSummaries(const TOptions& o) {
    struct TPart {
        std::string Name, Comments, Header, Shard;
        std::vector<std::pair<int64_t, std::string>> Rows;
        int64_t K = 0, N = 0;
    };
    std::vector<TPart> parts;
    for (const std::string& name : o.Operands) {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            return Failure(TFailKind::Unreadable,
                           "cannot read " + name + ": " + std::strerror(errno));
        TPart p;
        p.Name = name;
        std::string line;
        bool header = false;
        while (std::getline(in, line)) {
            if (!header && line.rfind("# shard: ", 0) == 0) {
                p.Shard = line.substr(9);
                const size_t slash = p.Shard.find('/');
                p.K = std::atoll(p.Shard.substr(0, slash).c_str());
                p.N =
                    slash == std::string::npos ? 0 : std::atoll(p.Shard.substr(slash + 1).c_str());
            } else if (!header && line.rfind("#", 0) == 0) {
                p.Comments += line + "\n";
            } else if (!header) {
                p.Header = line;
                header = true;
            } else {
                const size_t comma = line.find(',');
                const int64_t run = std::atoll(line.substr(0, comma).c_str());
                p.Rows.push_back({run, line});
            }
        }
        if (!header || p.N < 1 || p.K < 1 || p.K > p.N)
            return Failure(TFailKind::BadValue, name + " is not the summary of a shard of a sweep");
        parts.push_back(std::move(p));
    }
    const TPart& first = parts[0];
    std::vector<bool> seen(size_t(first.N) + 1, false);
    std::vector<std::pair<int64_t, std::string>> rows;
    for (const TPart& p : parts) {
        if (p.Comments != first.Comments || p.Header != first.Header || p.N != first.N)
            return Failure(TFailKind::BadValue,
                           p.Name + " is not a shard of the same sweep as " + first.Name);
        if (seen[size_t(p.K)])
            return Failure(TFailKind::BadValue, p.Name + " is shard " + p.Shard + " again");
        seen[size_t(p.K)] = true;
        for (const auto& r : p.Rows) {
            if (r.first < 1 || (r.first - 1) % p.N != p.K - 1)
                return Failure(TFailKind::BadValue, p.Name + " holds run " +
                                                        std::to_string(r.first) +
                                                        ", which is not of shard " + p.Shard);
            rows.push_back(r);
        }
    }
    for (int64_t k = 1; k <= first.N; ++k)
        if (!seen[size_t(k)])
            return Failure(TFailKind::BadValue, "shard " + std::to_string(k) + "/" +
                                                    std::to_string(first.N) + " is missing");
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 1; k < rows.size(); ++k)
        if (rows[k].first == rows[k - 1].first)
            return Failure(TFailKind::BadValue,
                           "run " + std::to_string(rows[k].first) + " is in two parts");
    TWholeFile out;
    std::string error;
    if (!out.Open(o.Summary, error, true))
        return Failure(TFailKind::WriteFailed, error);
    std::fprintf(out.Stream(), "%s%s\n", first.Comments.c_str(), first.Header.c_str());
    for (const auto& r : rows)
        std::fprintf(out.Stream(), "%s\n", r.second.c_str());
    if (!out.Commit(error))
        return Failure(TFailKind::WriteFailed, error);
    return {};
}
