// A small reader for CREATE TABLE statements: tokens (quoted names in the four quoting styles
// SQLite accepts, strings, numbers, punctuation), column definitions split at top-level commas,
// table constraints told from columns by their leading keyword. Only what decides how a record is
// laid out is kept; CHECK expressions, defaults and foreign keys are passed over.
#include "carver/TableSchema.h"

#include <algorithm>
#include <cctype>

namespace tarsen {
namespace {

struct Token {
  std::string text;     // unquoted name or keyword, or the punctuation character
  bool quoted = false;  // a quoted name (never a keyword)
  bool string = false;  // a '...' literal
};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Splits `sql` into tokens; false on an unterminated quote or comment.
bool Tokenize(std::string_view sql, std::vector<Token>& tokens) {
  size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      Token token;
      token.quoted = c != '\'';
      token.string = c == '\'';
      size_t j = i + 1;
      for (;;) {
        if (j >= sql.size()) return false;
        if (sql[j] == close) {
          // A doubled quote stands for itself, except inside brackets.
          if (c != '[' && j + 1 < sql.size() && sql[j + 1] == close) {
            token.text += close;
            j += 2;
            continue;
          }
          break;
        }
        token.text += sql[j++];
      }
      tokens.push_back(std::move(token));
      i = j + 1;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < sql.size() && (IsWordChar(static_cast<unsigned char>(sql[j])) || sql[j] == '.'))
        ++j;
      tokens.push_back({std::string(sql.substr(i, j - i))});
      i = j;
    } else {
      tokens.push_back({std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return true;
}

bool IsKeyword(const Token& token, const char* word) {
  return !token.quoted && !token.string && Upper(token.text) == word;
}

// Keywords that end a column's type name and begin its constraints.
bool StartsConstraint(const Token& token) {
  static const char* const kWords[] = {"CONSTRAINT", "PRIMARY",   "NOT",     "NULL",
                                       "UNIQUE",     "CHECK",     "DEFAULT", "COLLATE",
                                       "REFERENCES", "GENERATED", "AS"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* word) { return IsKeyword(token, word); });
}

// Keywords that begin a table constraint instead of a column.
bool StartsTableConstraint(const Token& token) {
  return IsKeyword(token, "CONSTRAINT") || IsKeyword(token, "PRIMARY") ||
         IsKeyword(token, "UNIQUE") || IsKeyword(token, "CHECK") || IsKeyword(token, "FOREIGN");
}

}  // namespace

ColumnAffinity AffinityOfDeclaredType(std::string_view declared) {
  const std::string type = Upper(declared);
  if (type.find("INT") != std::string::npos) return ColumnAffinity::kInteger;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos)
    return ColumnAffinity::kText;
  if (type.empty() || type.find("BLOB") != std::string::npos) return ColumnAffinity::kBlob;
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos)
    return ColumnAffinity::kReal;
  return ColumnAffinity::kNumeric;
}

bool ParseCreateTable(std::string_view sql, TableSchema& table, std::string& error) {
  table = TableSchema();
  std::vector<Token> tokens;
  if (!Tokenize(sql, tokens)) {
    error = "unterminated quote or comment";
    return false;
  }
  size_t i = 0;
  auto at = [&](size_t k) -> const Token* { return k < tokens.size() ? &tokens[k] : nullptr; };
  if (!at(0) || !IsKeyword(tokens[0], "CREATE")) {
    error = "not a CREATE statement";
    return false;
  }
  i = 1;
  while (at(i) && (IsKeyword(tokens[i], "TEMP") || IsKeyword(tokens[i], "TEMPORARY"))) ++i;
  if (at(i) && IsKeyword(tokens[i], "VIRTUAL")) {
    table.m_virtual = true;
    ++i;
  }
  if (!at(i) || !IsKeyword(tokens[i], "TABLE")) {
    error = "not a CREATE TABLE statement";
    return false;
  }
  ++i;
  if (at(i + 2) && IsKeyword(tokens[i], "IF") && IsKeyword(tokens[i + 1], "NOT") &&
      IsKeyword(tokens[i + 2], "EXISTS"))
    i += 3;
  if (!at(i)) {
    error = "no table name";
    return false;
  }
  table.m_name = tokens[i++].text;
  // schema.table
  if (at(i + 1) && tokens[i].text == "." && !tokens[i].quoted) {
    table.m_name = tokens[i + 1].text;
    i += 2;
  } else if (auto dot = table.m_name.find('.'); dot != std::string::npos && !tokens[i - 1].quoted) {
    table.m_name = table.m_name.substr(dot + 1);
  }
  if (table.m_virtual) return true;
  if (!at(i) || tokens[i].text != "(" || tokens[i].quoted || tokens[i].string) {
    error = at(i) && IsKeyword(tokens[i], "AS") ? "CREATE TABLE ... AS SELECT gives no columns"
                                                : "no column list";
    return false;
  }
  ++i;

  std::vector<std::string> primaryKeyColumns;  // from a table constraint PRIMARY KEY (...)
  bool closed = false;
  while (at(i) && !closed) {
    // One definition: tokens up to a comma or the closing parenthesis at depth 0.
    size_t begin = i;
    int depth = 0;
    while (at(i)) {
      const Token& t = tokens[i];
      if (!t.quoted && !t.string) {
        if (t.text == "(") ++depth;
        if (t.text == ")") {
          if (depth == 0) break;
          --depth;
        }
        if (t.text == "," && depth == 0) break;
      }
      ++i;
    }
    if (!at(i)) {
      error = "column list not closed";
      return false;
    }
    closed = tokens[i].text == ")";
    const size_t end = i++;
    if (begin == end) {
      error = "empty column definition";
      return false;
    }
    if (StartsTableConstraint(tokens[begin]) && !tokens[begin].quoted) {
      for (size_t k = begin; k + 1 < end; ++k) {
        if (IsKeyword(tokens[k], "PRIMARY") && IsKeyword(tokens[k + 1], "KEY")) {
          for (size_t m = k + 2; m < end; ++m) {
            const Token& t = tokens[m];
            if (t.text == "(" || t.text == ")" || t.text == ",") continue;
            if (IsKeyword(t, "ASC") || IsKeyword(t, "DESC") || IsKeyword(t, "COLLATE")) continue;
            if (IsKeyword(t, "ON")) break;
            primaryKeyColumns.push_back(Upper(t.text));
          }
          break;
        }
      }
      continue;
    }
    SchemaColumn column;
    column.m_name = tokens[begin].text;
    size_t k = begin + 1;
    std::string type;
    while (k < end && !StartsConstraint(tokens[k])) {
      if (!type.empty() && tokens[k].text != "(" && tokens[k].text != ")" &&
          tokens[k].text != "," && type.back() != '(')
        type += ' ';
      type += tokens[k].text;
      ++k;
    }
    column.m_declaredType = type;
    column.m_affinity = AffinityOfDeclaredType(type);
    bool primaryKey = false, descending = false, generated = false, stored = false;
    for (; k < end; ++k) {
      const Token& t = tokens[k];
      if (IsKeyword(t, "NOT") && k + 1 < end && IsKeyword(tokens[k + 1], "NULL")) {
        column.m_notNull = true;
        ++k;
      } else if (IsKeyword(t, "PRIMARY") && k + 1 < end && IsKeyword(tokens[k + 1], "KEY")) {
        primaryKey = true;
        if (k + 2 < end && IsKeyword(tokens[k + 2], "DESC")) descending = true;
        ++k;
      } else if (IsKeyword(t, "AS") || IsKeyword(t, "GENERATED")) {
        generated = true;
      } else if (IsKeyword(t, "STORED")) {
        stored = true;
      } else if (IsKeyword(t, "DEFAULT") || IsKeyword(t, "CHECK") || IsKeyword(t, "REFERENCES")) {
        // Skip a parenthesised expression or a single value so its words are not read as
        // constraints of their own.
        if (k + 1 < end && tokens[k + 1].text == "(" && !tokens[k + 1].quoted &&
            !tokens[k + 1].string) {
          int depth = 0;
          for (++k; k < end; ++k) {
            if (tokens[k].quoted || tokens[k].string) continue;
            if (tokens[k].text == "(") ++depth;
            if (tokens[k].text == ")" && --depth == 0) break;
          }
        } else if (!IsKeyword(t, "REFERENCES")) {
          ++k;
          if (k < end && (tokens[k].text == "-" || tokens[k].text == "+")) ++k;
        }
      }
    }
    // A virtual generated column is computed on reading; the record has no slot for it.
    if (generated && !stored) continue;
    // Only a column declared exactly INTEGER, ascending, is the row id (a documented quirk keeps
    // INTEGER PRIMARY KEY DESC an ordinary column).
    if (primaryKey && !descending && Upper(type) == "INTEGER") column.m_rowIdAlias = true;
    table.m_columns.push_back(std::move(column));
  }
  if (!closed) {
    error = "column list not closed";
    return false;
  }
  for (; i < tokens.size(); ++i) {
    if (IsKeyword(tokens[i], "WITHOUT") && i + 1 < tokens.size() &&
        IsKeyword(tokens[i + 1], "ROWID"))
      table.m_withoutRowId = true;
  }
  if (table.m_columns.empty()) {
    error = "no columns";
    return false;
  }
  // Unlike the column form, PRIMARY KEY (x DESC) as a table constraint still makes x the row id.
  if (primaryKeyColumns.size() == 1) {
    for (auto& column : table.m_columns)
      if (Upper(column.m_name) == primaryKeyColumns[0] && Upper(column.m_declaredType) == "INTEGER")
        column.m_rowIdAlias = true;
  }
  if (table.m_withoutRowId)
    for (auto& column : table.m_columns) column.m_rowIdAlias = false;
  for (size_t c = 0; c < table.m_columns.size(); ++c) {
    if (!table.m_columns[c].m_rowIdAlias) continue;
    if (table.m_rowIdAlias >= 0) {
      table.m_columns[c].m_rowIdAlias = false;  // only one primary key can be the row id
      continue;
    }
    table.m_rowIdAlias = static_cast<int>(c);
  }
  return true;
}

}  // namespace tarsen
