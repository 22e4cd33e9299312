// The functions talk to PostgreSQL directly, through the database URL the platform gives them.
import postgres from "npm:postgres@3.4.11";

export type Sql = postgres.Sql;
// A connection or an open transaction: both run queries.
export type Queries = postgres.Sql | postgres.TransactionSql;

export function connect(url: string, maxConnections = 4): postgres.Sql {
  return postgres(url, {
    max: maxConnections,
    // Safe behind the platform's transaction pooler, which cannot keep prepared statements.
    prepare: false,
    idle_timeout: 20,
    connect_timeout: 10,
    onnotice: () => {},
  });
}
