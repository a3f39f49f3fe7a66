#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "CTempDir.h"
#include "store/CAppDatabase.h"

/// A temporary folder for real database and CSV files, and a database object named after a
/// file in the folder.
class StoreFixture : public testing::Test {
protected:
    void SetUp() override { m_Db.SetFileName(Path("keyslate.db")); }

    void TearDown() override { m_Db.Close(); }

    std::string Path(const std::string& name) const { return m_Dir.Path(name); }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    /// Rows of the table in its own order, as "id|title|description|pattern|params|favorites".
    std::vector<std::string> TableRows()
    {
        SQLite::Statement q(m_Db.GetDatabase(), "SELECT fmt_id, title, description, pattern, params, favorites FROM fmt");
        std::vector<std::string> rows;
        while (q.executeStep())
            rows.push_back(std::to_string(q.getColumn(0).getInt64()) + "|" + q.getColumn(1).getText() + "|" +
                           q.getColumn(2).getText() + "|" + q.getColumn(3).getText() + "|" + q.getColumn(4).getText() +
                           "|" + std::to_string(q.getColumn(5).getInt()));
        return rows;
    }

    /// The list model in the same form.
    std::vector<std::string> ListRows()
    {
        std::vector<std::string> rows;
        for (int i = 0; i < m_Db.GetFormatCount(); ++i) {
            const auto f = m_Db.GetFormat(i);
            rows.push_back(std::to_string(f->GetId()) + "|" + f->GetTitle() + "|" + f->GetDescription() + "|" +
                           f->GetPattern() + "|" + f->GetParams() + "|" + (f->GetFavorites() ? "1" : "0"));
        }
        return rows;
    }

    std::vector<std::string> Titles()
    {
        std::vector<std::string> titles;
        for (int i = 0; i < m_Db.GetFormatCount(); ++i)
            titles.push_back(m_Db.GetFormat(i)->GetTitle());
        return titles;
    }

    /// Opens the database with no formats in it.
    void OpenEmpty()
    {
        m_Db.Open();
        m_Db.ClearFormats();
    }

    CTempDir m_Dir{"keyslate-store"};
    CAppDatabase m_Db;
};

/// Records the masks delivered to it.
class CDbMaskRecorder : public CAppDatabaseObserver {
public:
    void OnAppDatabaseChanged(uint32_t mask) override { masks.push_back(mask); }
    std::vector<uint32_t> masks;
};
